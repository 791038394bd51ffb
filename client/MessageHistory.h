#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>

// Every chat line of the session, for the save, with only the newest ones in memory: the
// older lines go to a temporary file of the user's, made when first needed and removed with
// this object. Once that file stops taking lines (it failed, as on a full disk, or reached a
// bound below), the lines that no longer fit in memory are counted as lost, never kept, so
// memory stays bounded whatever arrives.
//
// The file never grows past Bounds::spillBytes, and no line is written that would leave the
// file system holding it with less than Bounds::freePercent of its size free. The free space
// is asked of the system when the file is made, after every MiB written and before a line
// would go below that floor; in between it is the last answer minus what was written since.
class MessageHistory {
public:
    // Lines are counted because the pane lays out each one; bytes because one line may be
    // as long as a read, and a flood of such lines must not pile up either.
    struct Bounds {
        qsizetype lines = 10000;
        qsizetype bytes = 8 * 1024 * 1024;
        // Days of a full room talking without pause; minutes of a sender that floods.
        qint64 spillBytes = 256 * 1024 * 1024;
        int freePercent = 10;
    };

    // Why the temporary file takes no more lines.
    struct SpillStop {
        enum class Cause { None, Failed, SizeBound, FreeSpace };
        Cause cause = Cause::None;
        QString folder;        // where the file is, or was to be made
        QString reason;        // the system's words, when it failed
        qint64 spillBytes = 0; // the bounds in force when it stopped
        int freePercent = 0;
    };

    explicit MessageHistory();
    explicit MessageHistory(Bounds bounds);
    ~MessageHistory();
    MessageHistory(const MessageHistory&) = delete;
    MessageHistory& operator=(const MessageHistory&) = delete;

    // Takes effect from the next line on.
    void setBounds(Bounds bounds) { m_bounds = bounds; }

    struct Added {
        qsizetype forgotten = 0;   // the oldest lines kept that left memory for it
        bool spillStopped = false; // the temporary file stopped taking lines just now
    };
    // Keeps the newest line (even one over the byte bound) and moves older ones out.
    Added append(const QByteArray& line, const QDateTime& received);

    // The lines in memory, oldest first, and when each came.
    const QList<QByteArray>& kept() const { return m_lines; }
    const QList<QDateTime>& keptTimes() const { return m_times; }
    // Every line of the session, lost ones included.
    qsizetype size() const { return m_spilled + m_lost + m_lines.size(); }
    // Lines that could go neither to memory nor to the temporary file.
    qsizetype lost() const { return m_lost; }
    // Cause::None while the temporary file takes lines.
    const SpillStop& spillStop() const { return m_spillStop; }

    // Calls write for every line still held, in order of arrival, until it returns false.
    // False when a write failed or the temporary file could not be read back.
    using Writer = std::function<bool(QByteArrayView line, const QDateTime& received)>;
    bool forEachLine(const Writer& write) const;

private:
    bool spill(const QByteArray& line, const QDateTime& received);
    bool openSpillFile();
    bool leavesFreeSpace(qint64 recordSize);
    void askFreeSpace();
    void stopSpilling(SpillStop::Cause cause, const QString& reason = QString());
    bool readSpilled(const Writer& write) const;

    Bounds m_bounds;
    QList<QByteArray> m_lines;
    QList<QDateTime> m_times;
    qsizetype m_keptBytes = 0;
    std::unique_ptr<QTemporaryFile> m_spillFile; // made on the first line that leaves memory
    QString m_spillFolder;
    qint64 m_spilledBytes = 0; // the file's complete records
    qsizetype m_spilled = 0;
    qsizetype m_lost = 0;
    SpillStop m_spillStop;
    // The file system's last answer, and the file's size then.
    qint64 m_freeBytes = 0;
    qint64 m_floorBytes = 0;
    qint64 m_blockSize = 1;
    qint64 m_spilledWhenAsked = 0;
};
