#include "ShownText.h"

#include "Cp932.h"
#include "VisibleText.h"

#include <QLocale>

namespace {

// The longest head of the text, at most maxBytes long, that does not cut a double-byte
// character in two.
qsizetype headLength(QByteArrayView text, qsizetype maxBytes)
{
    qsizetype length = 0;
    while (length < text.size()) {
        const qsizetype next = length + (Cp932::isDoubleByteAt(text, length) ? 2 : 1);
        if (next > maxBytes)
            break;
        length = next;
    }
    return length;
}

QString omittedNote(qsizetype bytes)
{
    const QString count = QLocale(QLocale::Japanese, QLocale::Japan).toString(qlonglong(bytes));
    return QStringLiteral("…（以下 %1 バイト省略）").arg(count);
}

} // namespace

QString ShownText::of(QByteArrayView bytes, qsizetype maxBytes)
{
    if (bytes.size() <= maxBytes)
        return VisibleText::escape(Cp932::toUnicode(bytes));
    const qsizetype head = headLength(bytes, maxBytes);
    return VisibleText::escape(Cp932::toUnicode(bytes.first(head))) +
           omittedNote(bytes.size() - head);
}
