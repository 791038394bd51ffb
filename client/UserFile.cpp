#include "UserFile.h"

#include "Cp932.h"
#include "FileErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UserFile {
namespace {

constexpr qsizetype ChunkSize = 64 * 1024;

// Reads until two lines are complete or the file ends; 0, or errno of the failed read. A line
// keeps one byte past MaxLineBytes, for the cut to see the character it cuts; the rest of it
// is skipped.
int readTwoLines(int fd, std::array<QByteArray, 2>& lines)
{
    size_t line = 0;
    char chunk[ChunkSize];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                if (++line == lines.size())
                    return 0;
            } else if (chunk[i] != '\r' && lines[line].size() <= MaxLineBytes) {
                lines[line].append(chunk[i]);
            }
        }
    }
}

// A write can stop short without an error (the disk filled up midway); the next one fails and
// the file then tells why.
bool writeAll(QFileDevice& file, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qint64 written = file.write(bytes.data(), bytes.size());
        if (written <= 0)
            return false;
        bytes = bytes.sliced(written);
    }
    return true;
}

// What the file reports, rather than errno: committing makes several calls, and errno tells
// of the last of them. Qt files a full disk as a resource error of a write.
QString saveErrorText(const QSaveFile& file, const QString& path, bool opened)
{
    switch (file.error()) {
    case QFileDevice::ResourceError:
        return fileErrorText(opened ? ENOSPC : EMFILE);
    case QFileDevice::OpenError:
    case QFileDevice::PermissionsError:
        return fileErrorText(QFileInfo(path).dir().exists() ? EACCES : ENOENT);
    default:
        return file.errorString();
    }
}

} // namespace

QString getErrorMessage(const QString& address, const QString& userID)
{
    if (address.isEmpty())
        return QStringLiteral("サーバーIPを入力してください。");
    if (userID.isEmpty())
        return QStringLiteral("ユーザーIDを入力してください。");
    return QString();
}

void GetUserFile(const QString& path, QString& address, QString& userID, QString* error)
{
    // A file that cannot be opened for reading counts as no file at all, and so does anything
    // but a plain file: open() lets a folder through, and would wait for a pipe's writer
    // without O_NONBLOCK.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    std::array<QByteArray, 2> lines;
    const int readError = readTwoLines(fd, lines);
    ::close(fd);
    if (readError != 0) {
        *error = fileErrorText(readError);
        return;
    }
    for (QByteArray& line : lines)
        line = Cp932::cutAtCharacter(line, MaxLineBytes).toByteArray();
    address = Cp932::toUnicode(lines[0]);
    userID = Cp932::toUnicode(lines[1]);
}

bool SaveUserFile(const QString& path, const QString& address, const QString& userID,
                  QString* error)
{
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isWritable()) {
        *error = fileErrorText(EACCES);
        return false;
    }
    const QByteArray content =
        Cp932::fromUnicode(address) + "\r\n" + Cp932::fromUnicode(userID) + "\r\n";
    // Unbuffered: a tail left in Qt's buffer would fail only inside commit(), which then
    // still puts the shortened file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = saveErrorText(file, path, false);
        return false;
    }
    if (!writeAll(file, content) || !file.commit()) {
        *error = saveErrorText(file, path, true);
        return false;
    }
    return true;
}

} // namespace UserFile
