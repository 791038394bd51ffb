#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

class QSocketNotifier;

// The console server's log: one line per event, "time stamp TAB event TAB users present
// separated by ', '", in the terminal's encoding, handed on at once so a journal shows it live.
// write() never waits for the reader: lines wait in a bounded queue, and lines that do not
// fit are dropped and counted; the count becomes a line of its own once the queue has room
// again. No line is longer than MaxLineBytes, so a count line always fits. A reader that went
// away (EPIPE) ends the log, never the server.
class ConsoleLog : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype QueueLimit = 1024 * 1024;
    // One line's bytes, its line end included: far below the journal's 48 KiB for a line.
    static constexpr qsizetype MaxLineBytes = 8 * 1024;

    explicit ConsoleLog(int fd, QObject* parent = nullptr);
    ~ConsoleLog() override;

    void write(const QString& timeStamp, const QString& event, const QStringList& present);

    static QString line(const QString& timeStamp, const QString& event, const QStringList& present);
    static QString droppedEvent(quint64 lines);
    // The line as written: encoded, ended by LF, and cut to MaxLineBytes on a character
    // boundary with a note of the bytes left out.
    static QByteArray lineBytes(const QString& line, qsizetype maxBytes = MaxLineBytes);

    // The text in the encoding of the current locale (LC_CTYPE); characters it cannot
    // hold are transliterated or become "?".
    static QByteArray encode(const QString& text);

private:
    struct Queue;

    void enqueue(const QByteArray& bytes);
    void reportDropped();

    std::shared_ptr<Queue> m_queue; // shared with the writer thread, which may outlive us
    std::thread m_writer;
    QSocketNotifier* m_drainedNotifier = nullptr;
    QStringList m_present; // as of the last event: the users present now
};
