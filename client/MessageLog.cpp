/*
 * Writes chat lines to a path, as raw bytes or as shown text in UTF-8. save() and saveSession()
 * differ in where the lines come from: each wraps its source in a callback that saveLines() passes
 * on to writeLines(), which supplies the writer called for each line. A false from that writer
 * ends the walk, and the cause comes back as text in error.
 */
#include "MessageLog.h"

#include "MessageHistory.h"
#include "ShownText.h"
#include "TimeStamp.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <functional>

namespace MessageLog {

QString withDefaultSuffix(const QString& chosenPath, Format format)
{
    // Looks at the file name without its folders: "/a.b/chat" becomes "/a.b/chat.log", while
    // "chat.old" stays as it is.
    if (QFileInfo(chosenPath).fileName().contains(QLatin1Char('.')))
        return chosenPath;
    const char* suffix = format == Format::Utf8 ? TextSuffix : DefaultSuffix;
    return chosenPath + QLatin1Char('.') + QLatin1String(suffix);
}

namespace {

// Calls a writer for every line to save, in order; false when the lines could not all be
// read or a write failed.
using Lines = std::function<bool(const MessageHistory::Writer& write)>;

bool writeAll(QFileDevice& file, QByteArrayView bytes)
{
    // A short write counts as a failure, as does the -1 of an error.
    return file.write(bytes.data(), bytes.size()) == bytes.size();
}

// What the window shows of a line, for the UTF-8 save.
QByteArray shownLine(QByteArrayView line, const QDateTime& received, Times times)
{
    const QString whole = ShownText::whole(line);
    if (times == Times::Shown)
        return (TimeStamp::lineTime(received) + u' ' + whole).toUtf8();
    return whole.toUtf8();
}

// error is left empty when only reading the lines failed.
bool writeLines(QFileDevice& file, const Lines& lines, Format format, Times times, QString* error)
{
    bool writeFailed = false;
    const auto writeLine = [&](QByteArrayView line, const QDateTime& received) {
        const bool written =
            format == Format::Utf8
                ? writeAll(file, shownLine(line, received, times)) && writeAll(file, "\n")
                : writeAll(file, line) && writeAll(file, "\r\n");
        // The source returns false both for its own read failure and for a failed write; this flag
        // tells them apart when the error text is chosen.
        writeFailed = !written;
        return written;
    };
    if (!lines(writeLine)) {
        *error = writeFailed ? QStringLiteral("ストリームへの書き込みエラー")
                             : QStringLiteral("一時ファイルから古いメッセージを読み出せません");
        return false;
    }
    // Writes are buffered, so a full disk may show only here.
    if (!file.flush()) {
        *error = QStringLiteral("ストリームへの書き込みエラー");
        return false;
    }
    return true;
}

bool saveLines(const QString& path, const Lines& lines, Format format, Times times, QString* error)
{
    const QString cannotCreate = QStringLiteral("ファイル %1 を作成できません").arg(path);
    const QFileInfo existing(path);
    // isWritable() is false for a missing file too; without exists() no new file could be made.
    if (existing.isDir() || (existing.exists() && !existing.isWritable())) {
        *error = cannotCreate;
        return false;
    }
    // A device or a pipe is written to, never replaced by a renamed file.
    if (existing.exists() && !existing.isFile()) {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly)) {
            *error = cannotCreate;
            return false;
        }
        // Nothing is rolled back here: what was written before a failure has already gone to the
        // device.
        return writeLines(device, lines, format, times, error);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = cannotCreate;
        return false;
    }
    // Returning without commit() discards the temporary file, so the target is untouched.
    if (!writeLines(file, lines, format, times, error))
        return false;
    if (!file.commit()) {
        *error = QStringLiteral("ストリームへの書き込みエラー");
        return false;
    }
    return true;
}

} // namespace

bool save(const QString& path, const QList<QByteArray>& lines, QString* error, Format format)
{
    return saveLines(
        path,
        [&lines](const MessageHistory::Writer& write) {
            for (const QByteArray& line : lines) {
                // The invalid time is never read, as Times::None is passed below.
                if (!write(line, QDateTime()))
                    return false;
            }
            return true;
        },
        format, Times::None, error);
}

bool saveSession(const QString& path, const MessageHistory& history, QString* error, Format format,
                 Times times)
{
    return saveLines(
        path,
        [&history](const MessageHistory::Writer& write) { return history.forEachLine(write); },
        format, times, error);
}

} // namespace MessageLog
