#include "Widgets.h"

#include <QPlainTextEdit>

QStringList Lines(const QPlainTextEdit& box)
{
    const QString text = box.toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList Lines(const QObject& window, const char* box)
{
    const auto* found = Child<QPlainTextEdit>(window, box);
    return found ? Lines(*found) : QStringList();
}
