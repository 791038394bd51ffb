#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QPlainTextEdit;

// Controls are found by the objectName their window gives them, as a person finds them by place.
template <typename T> T* Child(const QObject& parent, const char* name)
{
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// The lines a text box shows; none while it is empty.
QStringList Lines(const QPlainTextEdit& box);
// The lines of the named text box in the window; none when it has no such box.
QStringList Lines(const QObject& window, const char* box);
