#include "ConsoleLog.h"

#include <QByteArray>

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>

ConsoleLog::ConsoleLog(std::FILE* out)
    : m_out(out)
{
}

QString ConsoleLog::Line(const QString& timeStamp, const QString& event, const QStringList& present)
{
    return timeStamp + QLatin1Char('\t') + event + QLatin1Char('\t') +
           present.join(QStringLiteral(", "));
}

void ConsoleLog::Write(const QString& timeStamp, const QString& event, const QStringList& present)
{
    const QByteArray bytes = Encode(Line(timeStamp, event, present)) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

QByteArray ConsoleLog::Encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const QByteArray codeset(nl_langinfo(CODESET));
    if (codeset == "UTF-8")
        return utf8;
    const iconv_t converter = iconv_open((codeset + "//TRANSLIT").constData(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return utf8;
    QByteArray out(utf8.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // A character the encoding lacks even by transliteration.
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        if (outLeft > 0) {
            *outPtr++ = '?';
            --outLeft;
        }
    }
    iconv_close(converter);
    out.truncate(outPtr - out.data());
    return out;
}
