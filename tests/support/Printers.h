#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <iosfwd>

// GoogleTest shows byte strings as hex, so a CP932 mismatch shows the bytes that differ.
void PrintTo(const QByteArray& bytes, std::ostream* out);
void PrintTo(QByteArrayView bytes, std::ostream* out);
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& texts, std::ostream* out);
void PrintTo(QPoint point, std::ostream* out);
void PrintTo(QSize size, std::ostream* out);
void PrintTo(const QRect& rect, std::ostream* out);

// The CP932 bytes of a text written in this source file.
QByteArray Sjis(const QString& text);
