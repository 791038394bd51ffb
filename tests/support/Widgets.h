#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAbstractItemModel;
class QListWidget;
class QPlainTextEdit;

// Controls are found by the objectName their window gives them, as a person finds them by place.
template <typename T> T* Child(const QObject& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// The lines a text box shows; none while it is empty.
QStringList Lines(const QPlainTextEdit& box);
// The rows of a list, one per item.
QStringList Lines(const QListWidget& list);
// The text of each row of a model's first column (a completer's list, say).
QStringList Lines(const QAbstractItemModel& model);
// The lines of the named text box or rows of the named list in the window; none when it has
// neither.
QStringList Lines(const QObject& window, const char* box);
