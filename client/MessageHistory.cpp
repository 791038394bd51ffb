#include "MessageHistory.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <limits>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Each line in the temporary file is its length, when it came (milliseconds since the epoch,
// UTC) and its bytes: a line may hold any byte.
constexpr qint64 LengthSize = sizeof(quint64);
constexpr qint64 TimeSize = sizeof(qint64);

// How much may be written on the last answer about the free space before asking again.
constexpr qint64 FreeSpaceAskInterval = 1024 * 1024;

QByteArray record(const QByteArray& line, const QDateTime& received)
{
    QByteArray bytes(LengthSize + TimeSize, Qt::Uninitialized);
    qToLittleEndian<quint64>(quint64(line.size()), bytes.data());
    qToLittleEndian<qint64>(received.toMSecsSinceEpoch(), bytes.data() + LengthSize);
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
        const bool spilling = m_spillStop.cause == SpillStop::Cause::None;
        if (spilling && spill(m_lines.constFirst(), m_times.constFirst()))
            ++m_spilled;
        else
            ++m_lost;
        added.spillStopped =
            added.spillStopped || (spilling && m_spillStop.cause != SpillStop::Cause::None);
        m_keptBytes -= m_lines.constFirst().size();
        m_lines.removeFirst();
        m_times.removeFirst();
        ++added.forgotten;
    }
    return added;
}

// Written past Qt's buffer, line by line, so that a full disk is found at the line it hits,
// with the system's reason, and every line before it can be read back.
bool MessageHistory::spill(const QByteArray& line, const QDateTime& received)
{
    if (!m_spillFile && !openSpillFile())
        return false;
    const QByteArray bytes = record(line, received);
    if (m_spilledBytes + bytes.size() > m_bounds.spillBytes) {
        stopSpilling(SpillStop::Cause::SizeBound);
        return false;
    }
    if (!leavesFreeSpace(bytes.size())) {
        stopSpilling(SpillStop::Cause::FreeSpace);
        return false;
    }
    const int failure = writeAll(m_spillFile->handle(), bytes);
    if (failure != 0) {
        stopSpilling(SpillStop::Cause::Failed, qt_error_string(failure));
        return false;
    }
    m_spilledBytes += bytes.size();
    return true;
}

bool MessageHistory::openSpillFile()
{
    m_spillFolder = QDir::tempPath();
    m_spillFile =
        std::make_unique<QTemporaryFile>(m_spillFolder + QStringLiteral("/Kivo-XXXXXX.history"));
    if (!m_spillFile->open()) {
        stopSpilling(SpillStop::Cause::Failed, m_spillFile->errorString());
        return false;
    }
    askFreeSpace();
    return true;
}

// The file grows by whole blocks: what the record takes is counted in blocks, as the file
// system counts it. Asks again before refusing, since others may have freed space meanwhile.
bool MessageHistory::leavesFreeSpace(qint64 recordSize)
{
    if (m_spilledBytes - m_spilledWhenAsked >= FreeSpaceAskInterval)
        askFreeSpace();
    const auto blocksUpTo = [this](qint64 size) { return (size + m_blockSize - 1) / m_blockSize; };
    const auto freeAfter = [&] {
        const qint64 grown =
            blocksUpTo(m_spilledBytes + recordSize) - blocksUpTo(m_spilledWhenAsked);
        return m_freeBytes - grown * m_blockSize;
    };
    if (freeAfter() >= m_floorBytes)
        return true;
    askFreeSpace();
    return freeAfter() >= m_floorBytes;
}

// A file system that cannot tell its free space is written until it is full.
void MessageHistory::askFreeSpace()
{
    m_spilledWhenAsked = m_spilledBytes;
    struct statvfs disk {};
    if (::fstatvfs(m_spillFile->handle(), &disk) != 0 || disk.f_frsize == 0) {
        m_freeBytes = std::numeric_limits<qint64>::max();
        m_floorBytes = 0;
        m_blockSize = 1;
        return;
    }
    m_blockSize = qint64(disk.f_frsize);
    m_freeBytes = qint64(disk.f_bavail) * m_blockSize;
    m_floorBytes = qint64(disk.f_blocks) * m_blockSize / 100 * m_bounds.freePercent;
}

void MessageHistory::stopSpilling(SpillStop::Cause cause, const QString& reason)
{
    m_spillStop = {cause, m_spillFolder, reason, m_bounds.spillBytes, m_bounds.freePercent};
}

bool MessageHistory::forEachLine(const Writer& write) const
{
    if (m_spilledBytes > 0 && !readSpilled(write))
        return false;
    for (qsizetype index = 0; index < m_lines.size(); ++index) {
        if (!write(m_lines[index], m_times[index]))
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
        const QByteArray header = file.read(LengthSize + TimeSize);
        if (header.size() != LengthSize + TimeSize)
            return false;
        const auto size = qint64(qFromLittleEndian<quint64>(header.constData()));
        if (size < 0 || size > m_spilledBytes - position - LengthSize - TimeSize)
            return false;
        const QDateTime received = QDateTime::fromMSecsSinceEpoch(
            qFromLittleEndian<qint64>(header.constData() + LengthSize));
        const QByteArray line = file.read(size);
        if (line.size() != size || !write(line, received))
            return false;
        position += LengthSize + TimeSize + size;
    }
    return true;
}
