#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Conversion between the wire's code page 932 (the Microsoft mapping: 0x8160 is U+FF5E,
// 0x815F is U+FF3C, 0x5C is "\") and Qt's Unicode strings, through glibc's iconv.
namespace Cp932 {

// What toUnicode and fromUnicode throw, as std::runtime_error, without the converters.
inline constexpr char MissingConverterText[] = "iconv cannot convert from CP932 on this system";

// True when this system's iconv converts between CP932 and UTF-8 both ways. Programs check
// it at start, before a conversion could throw.
bool isAvailable();

// Never fails: a byte sequence that is not CP932 becomes U+FFFD.
QString toUnicode(QByteArrayView bytes);

// A character that CP932 cannot represent becomes "?".
QByteArray fromUnicode(const QString& text);

// The characters of text that fromUnicode turns into "?", each once, in the order they
// first appear.
QStringList lostCharacters(const QString& text);

// True when the byte opens a double-byte character in CP932.
constexpr bool isLeadByte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True when the byte can close a double-byte character that a lead byte opened.
constexpr bool isTrailByte(unsigned char byte)
{
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// True when a double-byte character starts at position: a lead byte with a valid trail
// byte behind it. A lead byte without one stands alone.
constexpr bool isDoubleByteAt(QByteArrayView text, qsizetype position)
{
    return position + 1 < text.size() && isLeadByte(static_cast<unsigned char>(text[position])) &&
           isTrailByte(static_cast<unsigned char>(text[position + 1]));
}

// True when the text ends on the first byte of a double-byte character, reading it from its
// start as characters.
bool endsInsideCharacter(QByteArrayView text);

// The longest start of text of at most maxBytes bytes that does not end inside a
// double-byte character.
QByteArrayView cutAtCharacter(QByteArrayView text, qsizetype maxBytes);

} // namespace Cp932
