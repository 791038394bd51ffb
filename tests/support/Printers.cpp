/*
 * Gives GoogleTest readable output for Qt values, and turns test text into CP932 bytes. The
 * overloads build on one another: lists use the string form, rectangles the point and size forms.
 */
#include "Printers.h"

#include "Cp932.h"

#include <ostream>

void PrintTo(QByteArrayView bytes, std::ostream* out)
{
    *out << '[' << bytes.size() << " bytes:";
    // Longer values are cut off after 96 bytes and end in "...", while the size in front stays the
    // full one.
    constexpr qsizetype Shown = 96;
    for (qsizetype i = 0; i < bytes.size() && i < Shown; ++i) {
        static const char digits[] = "0123456789ABCDEF";
        // Without the cast, a byte such as 0x91 could be negative and index outside digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        *out << ' ' << digits[byte >> 4] << digits[byte & 15];
    }
    if (bytes.size() > Shown)
        *out << " ...";
    *out << ']';
}

void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    // The explicit view selects the other overload; passing bytes itself would recurse forever.
    PrintTo(QByteArrayView(bytes), out);
}

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << '{';
    for (const QString& text : texts) {
        PrintTo(text, out);
        *out << ' ';
    }
    *out << '}';
}

void PrintTo(QPoint point, std::ostream* out)
{
    *out << '(' << point.x() << ", " << point.y() << ')';
}

void PrintTo(QSize size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}

void PrintTo(const QRect& rect, std::ostream* out)
{
    PrintTo(rect.topLeft(), out);
    *out << ' ';
    PrintTo(rect.size(), out);
}

QByteArray Sjis(const QString& text)
{
    return Cp932::fromUnicode(text);
}
