#include "Cp932.h"

#include <QSet>

#include <cerrno>
#include <iconv.h>
#include <stdexcept>
#include <utility>

namespace Cp932 {
namespace {

// One converter per direction and thread, opened on first use: iconv_open is far
// dearer than a conversion of a chat line.
class Converter {
public:
    Converter(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(MissingConverterText);
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as possible. Stops at an invalid or incomplete sequence, leaving
    // in/inLeft at its first byte, and returns false there.
    bool convert(const char*& in, size_t& inLeft, QByteArray& out)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            const qsizetype used = out.size();
            out.resize(used + qsizetype(inLeft) * 3 + 16);
            char* outPtr = out.data() + used;
            size_t outLeft = size_t(out.size() - used);
            const size_t rc = iconv(m_cd, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            // Read before resize, whose allocation may set errno.
            const int error = rc == size_t(-1) ? errno : 0;
            out.resize(outPtr - out.data());
            if (error != 0 && error != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t m_cd;
};

Converter& decoder()
{
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

Converter& encoder()
{
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

// Length of the UTF-8 sequence that starts with this byte.
size_t utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// glibc's iconv drops the tag characters U+E0000..U+E007F without a word. CP932 has none
// of them, so they become "?" here like every other character it lacks.
QString replaceTagCharacters(const QString& text)
{
    const QChar tagHighSurrogate(0xDB40);
    if (!text.contains(tagHighSurrogate))
        return text;
    QString replaced;
    replaced.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const bool tag = text[index] == tagHighSurrogate && index + 1 < text.size() &&
                         text[index + 1].unicode() >= 0xDC00 && text[index + 1].unicode() <= 0xDC7F;
        if (tag) {
            replaced.append(QLatin1Char('?'));
            ++index;
        } else {
            replaced.append(text[index]);
        }
    }
    return replaced;
}

} // namespace

bool isAvailable()
{
    for (const auto& [to, from] : {std::pair("UTF-8", "CP932"), std::pair("CP932", "UTF-8")}) {
        const iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        iconv_close(cd);
    }
    return true;
}

QString toUnicode(QByteArrayView bytes)
{
    QByteArray utf8;
    utf8.reserve(bytes.size() * 3 / 2 + 4);
    const char* in = bytes.data();
    size_t inLeft = size_t(bytes.size());
    while (!decoder().convert(in, inLeft, utf8)) {
        // A lead byte followed by a byte that cannot trail it loses only the lead byte,
        // so the following character survives.
        utf8.append("\xEF\xBF\xBD");
        ++in;
        --inLeft;
    }
    return QString::fromUtf8(utf8);
}

QByteArrayView cutAtCharacter(QByteArrayView text, qsizetype maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // Trail bytes can also be lead bytes, so characters are only found walking from the start.
    qsizetype end = 0;
    while (end < maxBytes) {
        const qsizetype next = end + (isDoubleByteAt(text, end) ? 2 : 1);
        if (next > maxBytes)
            break;
        end = next;
    }
    return text.first(end);
}

QByteArray fromUnicode(const QString& text)
{
    const QByteArray utf8 = replaceTagCharacters(text).toUtf8();
    QByteArray cp932;
    cp932.reserve(utf8.size());
    const char* in = utf8.constData();
    size_t inLeft = size_t(utf8.size());
    while (!encoder().convert(in, inLeft, cp932)) {
        cp932.append('?');
        const size_t skip = qMin(utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
        in += skip;
        inLeft -= skip;
    }
    return cp932;
}

QStringList lostCharacters(const QString& text)
{
    const auto questionMarks = [](const auto& in) { return in.count('?'); };
    if (questionMarks(fromUnicode(text)) == questionMarks(text))
        return {};
    QStringList lost;
    QSet<QString> looked; // a long paste converts each of its characters once
    for (qsizetype index = 0; index < text.size();) {
        const bool pair = text[index].isHighSurrogate() && index + 1 < text.size() &&
                          text[index + 1].isLowSurrogate();
        const QString character = text.sliced(index, pair ? 2 : 1);
        index += character.size();
        if (character[0].unicode() < 0x80 || looked.contains(character))
            continue;
        looked.insert(character);
        if (fromUnicode(character) == "?")
            lost.append(character);
    }
    return lost;
}

// Every byte of a lead byte's range is also a valid trail byte, and no byte outside it opens
// a character: a character ends right after the last byte outside that range, and the run
// after it pairs up from there.
bool endsInsideCharacter(QByteArrayView text)
{
    qsizetype run = 0;
    for (qsizetype index = text.size() - 1;
         index >= 0 && isLeadByte(static_cast<unsigned char>(text[index])); --index)
        ++run;
    return run % 2 == 1;
}

} // namespace Cp932
