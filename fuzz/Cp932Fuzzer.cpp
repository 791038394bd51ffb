// CP932 conversion both ways. The input is read twice: as CP932 bytes to decode, and as
// UTF-8 text to encode.
//
// Decoding never fails; a character that decodes encodes again to its own code or, for
// the characters CP932 has two codes for (NEC row 13 and the IBM extensions), to the other
// code of the same character. So encode(decode(x)) == x up to those duplicate codes for
// every valid x, and decode(encode(decode(x))) == decode(x) with U+FFFD read as "?" for
// any x. Encoding goes character by character: each becomes its code or "?", except nine
// characters of the JIS tables that take the code of their Microsoft counterpart.
#include "Cp932.h"
#include "FuzzCheck.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

const QChar Replacement(QChar::ReplacementCharacter);

struct OneWayMapping {
    char32_t character;
    QByteArrayView code; // decodes to the Microsoft counterpart, not to the character
};

// Characters that CP932 lacks but glibc encodes as their look-alike, so that text typed
// with a JIS-style input method (such as the wave dash) arrives readable.
constexpr OneWayMapping OneWayMappings[] = {
    {0x00A2, "\x81\x91"}, {0x00A3, "\x81\x92"}, {0x00A5, "\x5C"},
    {0x00AC, "\x81\xCA"}, {0x2014, "\x81\x5C"}, {0x2016, "\x81\x61"},
    {0x203E, "\x7E"},     {0x2212, "\x81\x7C"}, {0x301C, "\x81\x60"},
};

// The code a character must encode to; empty when it must decode back to the character.
QByteArrayView OneWayCode(char32_t character)
{
    for (const OneWayMapping& mapping : OneWayMappings) {
        if (mapping.character == character)
            return mapping.code;
    }
    return {};
}

// The characters of valid CP932 text: a lead byte with the byte after it, or one byte.
QList<QByteArrayView> Characters(QByteArrayView text)
{
    QList<QByteArrayView> characters;
    qsizetype position = 0;
    while (position < text.size()) {
        const bool lead = Cp932::isLeadByte(static_cast<unsigned char>(text[position]));
        const qsizetype length = qMin<qsizetype>(lead ? 2 : 1, text.size() - position);
        characters.append(text.sliced(position, length));
        position += length;
    }
    return characters;
}

void CheckDecoding(QByteArrayView bytes)
{
    const QString text = Cp932::toUnicode(bytes);
    const QByteArray encoded = Cp932::fromUnicode(text);
    QString expected = text;
    expected.replace(Replacement, QLatin1Char('?'));
    Require(Cp932::toUnicode(encoded) == expected,
            "every decoded character encodes; only U+FFFD becomes \"?\"");
    if (text.contains(Replacement))
        return;

    const QList<QByteArrayView> original = Characters(bytes);
    const QList<QByteArrayView> roundTrip = Characters(encoded);
    Require(original.size() == roundTrip.size(),
            "valid text keeps its number of characters through decode and encode");
    for (qsizetype index = 0; index < original.size(); ++index) {
        Require(original[index] == roundTrip[index] ||
                    Cp932::toUnicode(original[index]) == Cp932::toUnicode(roundTrip[index]),
                "valid text encodes back to its own bytes, up to duplicate codes");
    }
}

void CheckEncoding(QByteArrayView utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray pieces;
    for (const char32_t codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        const QByteArray piece = Cp932::fromUnicode(character);
        const QByteArrayView oneWay = OneWayCode(codePoint);
        Require(oneWay.isEmpty() ? piece == "?" || Cp932::toUnicode(piece) == character
                                 : piece == oneWay,
                "a character encodes to its own code, to its look-alike's or to \"?\"");
        pieces.append(piece);
    }
    Require(Cp932::fromUnicode(text) == pieces, "text encodes character by character");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckDecoding(bytes);
    CheckEncoding(bytes);
    return 0;
}
