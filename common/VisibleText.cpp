/*
 * Makes text fit for display in two independent steps: escape replaces control characters with
 * printable codes, and shortened limits the length. Escaping turns one unit into four or six, so a
 * limit applied before it need not hold afterwards.
 */
#include "VisibleText.h"

#include <QChar>

#include <algorithm>

namespace {

// Marks that change the direction of what follows could make one name look like another.
bool isBidiControl(char32_t character)
{
    return character == 0x200E || character == 0x200F ||
           (character >= 0x202A && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069) || character == 0x061C;
}

QString escapeOf(char32_t character)
{
    if (character <= 0xFF)
        return QStringLiteral("\\x%1").arg(uint(character), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(character), 4, 16, QLatin1Char('0'));
}

} // namespace

bool VisibleText::isControl(char32_t character)
{
    switch (QChar::category(character)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        // Direction marks have the category Other_Format, which the cases above do not catch.
        return isBidiControl(character);
    }
}

QString VisibleText::escape(QStringView text)
{
    QString visible;
    visible.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar unit = text[index];
        // Controls all lie in the basic plane; a surrogate pair is copied whole.
        if (!unit.isSurrogate() && isControl(unit.unicode()))
            visible += escapeOf(unit.unicode());
        else
            visible += unit;
    }
    return visible;
}

QString VisibleText::shortened(QStringView text, qsizetype maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text.toString();
    // One unit is kept for "…": with a limit of 5, a longer text keeps 4 units, or 3 when the
    // fourth would be half a pair.
    qsizetype head = std::max<qsizetype>(0, maxCharacters - 1);
    if (head > 0 && text[head - 1].isHighSurrogate())
        --head;
    return text.first(head).toString() + QStringLiteral("…");
}
