#include "MessageHistory.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <unistd.h>

namespace {

// Each line in the temporary file is its length, then its bytes: a line may hold any byte.
constexpr qint64 LengthSize = sizeof(quint64);

QByteArray record(const QByteArray& line)
{
    QByteArray bytes(LengthSize, Qt::Uninitialized);
    qToLittleEndian<quint64>(quint64(line.size()), bytes.data());
    return bytes + line;
}

// 0, or errno of the write that failed.
int writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        bytes = bytes.sliced(written);
    }
    return 0;
}

} // namespace

MessageHistory::MessageHistory()
    : MessageHistory(Bounds())
{
}

MessageHistory::MessageHistory(Bounds bounds)
    : m_bounds(bounds)
{
}

MessageHistory::~MessageHistory() = default;

MessageHistory::Added MessageHistory::append(const QByteArray& line, const QDateTime& received)
{
    m_lines.append(line);
    m_times.append(received);
    m_keptBytes += line.size();
    Added added;
    while (m_lines.size() > m_bounds.lines ||
           (m_keptBytes > m_bounds.bytes && m_lines.size() > 1)) {
        const bool spillWorked = m_spillError.isEmpty();
        if (spillWorked && spill(m_lines.constFirst()))
            ++m_spilled;
        else
            ++m_lost;
        added.spillFailed = added.spillFailed || (spillWorked && !m_spillError.isEmpty());
        m_keptBytes -= m_lines.constFirst().size();
        m_lines.removeFirst();
        m_times.removeFirst();
        ++added.forgotten;
    }
    return added;
}

// Written past Qt's buffer, line by line, so that a full disk is found at the line it hits,
// with the system's reason, and every line before it can be read back.
bool MessageHistory::spill(const QByteArray& line)
{
    if (!m_spillFile) {
        m_spillFolder = QDir::tempPath();
        m_spillFile = std::make_unique<QTemporaryFile>(m_spillFolder +
                                                       QStringLiteral("/Kivo-XXXXXX.history"));
        if (!m_spillFile->open()) {
            m_spillError = QStringLiteral("%1: %2").arg(m_spillFolder, m_spillFile->errorString());
            return false;
        }
    }
    const QByteArray bytes = record(line);
    const int failure = writeAll(m_spillFile->handle(), bytes);
    if (failure != 0) {
        m_spillError = QStringLiteral("%1: %2").arg(m_spillFolder, qt_error_string(failure));
        return false;
    }
    m_spilledBytes += bytes.size();
    return true;
}

bool MessageHistory::forEachLine(const Writer& write) const
{
    if (m_spilledBytes > 0 && !readSpilled(write))
        return false;
    for (const QByteArray& line : m_lines) {
        if (!write(line))
            return false;
    }
    return true;
}

// A reader of its own, through the open descriptor: the file's writing position stays where
// it is, and Qt keeps a temporary file nameless (O_TMPFILE) until its name is asked for, so
// nothing of it outlives the process.
bool MessageHistory::readSpilled(const Writer& write) const
{
    QFile file(QStringLiteral("/proc/self/fd/%1").arg(m_spillFile->handle()));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qint64 position = 0;
    while (position < m_spilledBytes) {
        const QByteArray length = file.read(LengthSize);
        if (length.size() != LengthSize)
            return false;
        const auto size = qint64(qFromLittleEndian<quint64>(length.constData()));
        if (size < 0 || size > m_spilledBytes - position - LengthSize)
            return false;
        const QByteArray line = file.read(size);
        if (line.size() != size || !write(line))
            return false;
        position += LengthSize + size;
    }
    return true;
}
