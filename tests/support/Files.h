#pragma once

#include <QByteArray>
#include <QString>

// The whole file; "(missing)" when it cannot be read, so that it differs from every content.
QByteArray FileBytes(const QString& path);
// Replaces the file's content; false when it cannot be written.
bool WriteFile(const QString& path, const QByteArray& bytes);
