/*
 * Reads what a text box, list or model holds as a QStringList, so callers can compare or count
 * lines; the lookup by name passes the control it finds to the overload for its type.
 */
#include "Widgets.h"

#include <QAbstractItemModel>
#include <QListWidget>
#include <QPlainTextEdit>

QStringList Lines(const QPlainTextEdit& box)
{
    const QString text = box.toPlainText();
    // Splitting an empty string would give one empty line instead of none.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList Lines(const QListWidget& list)
{
    QStringList rows;
    for (int row = 0; row < list.count(); ++row)
        rows.append(list.item(row)->text());
    return rows;
}

QStringList Lines(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.index(row, 0).data().toString());
    return rows;
}

QStringList Lines(const QObject& window, const char* box)
{
    if (const auto* list = Child<QListWidget>(window, box))
        return Lines(*list);
    const auto* found = Child<QPlainTextEdit>(window, box);
    return found ? Lines(*found) : QStringList();
}
