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
// this object. Should that file fail (a full disk), the lines that no longer fit in memory
// are counted as lost, never kept, so memory stays bounded whatever arrives.
class MessageHistory {
public:
    // Lines are counted because the pane lays out each one; bytes because one line may be
    // as long as a read, and a flood of such lines must not pile up either.
    struct Bounds {
        qsizetype lines = 10000;
        qsizetype bytes = 8 * 1024 * 1024;
    };

    explicit MessageHistory();
    explicit MessageHistory(Bounds bounds);
    ~MessageHistory();
    MessageHistory(const MessageHistory&) = delete;
    MessageHistory& operator=(const MessageHistory&) = delete;

    // Takes effect from the next line on.
    void setBounds(Bounds bounds) { m_bounds = bounds; }

    struct Added {
        qsizetype forgotten = 0;  // the oldest lines kept that left memory for it
        bool spillFailed = false; // the temporary file failed for the first time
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
    // Why the temporary file failed, with its folder; empty while it works.
    QString spillError() const { return m_spillError; }

    // Calls write for every line still held, in order of arrival, until it returns false.
    // False when a write failed or the temporary file could not be read back.
    using Writer = std::function<bool(QByteArrayView line)>;
    bool forEachLine(const Writer& write) const;

private:
    bool spill(const QByteArray& line);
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
    QString m_spillError;
};
