#include "UserFile.h"

#include "Cp932.h"
#include "FileErrors.h"

#include <QCoreApplication>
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

// Reads until two lines are complete or the file ends; false with errno on a failed read.
bool ReadTwoLines(int fd, std::array<QByteArray, 2>& lines)
{
    size_t line = 0;
    char chunk[ChunkSize];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n') {
                if (++line == lines.size())
                    return true;
            } else if (chunk[i] != '\r') {
                lines[line].append(chunk[i]);
            }
        }
    }
}

} // namespace

QString DefaultPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/KivoUser.ini");
}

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
    const bool read = ReadTwoLines(fd, lines);
    const int readError = errno;
    ::close(fd);
    if (!read) {
        *error = FileErrorText(readError);
        return;
    }
    address = Cp932::toUnicode(lines[0]);
    userID = Cp932::toUnicode(lines[1]);
}

bool SaveUserFile(const QString& path, const QString& address, const QString& userID,
                  QString* error)
{
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isWritable()) {
        *error = FileErrorText(EACCES);
        return false;
    }
    const QByteArray content =
        Cp932::fromUnicode(address) + "\r\n" + Cp932::fromUnicode(userID) + "\r\n";
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        *error = errno != 0 ? FileErrorText(errno) : file.errorString();
        return false;
    }
    return true;
}

} // namespace UserFile
