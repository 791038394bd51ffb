#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// The console server's log: one line per event, "time stamp TAB event TAB users present
// separated by ', '", in the terminal's encoding, flushed at once so a journal shows it live.
class ConsoleLog {
public:
    explicit ConsoleLog(std::FILE* out);

    void Write(const QString& timeStamp, const QString& event, const QStringList& present);

    static QString Line(const QString& timeStamp, const QString& event, const QStringList& present);

    // The text in the encoding of the current locale (LC_CTYPE); characters it cannot
    // hold are transliterated or become "?".
    static QByteArray Encode(const QString& text);

private:
    std::FILE* m_out;
};
