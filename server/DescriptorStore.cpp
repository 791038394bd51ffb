/*
 * Passes a running server's sockets to its successor through systemd's descriptor store. put()
 * sends each connection under a name built from its client's serial, then the listener, then a
 * memory file holding the encoded record. take(), in the next process, sorts what arrives by those
 * names, decodes the record and pairs sockets with clients. Names and record are all the two sides
 * share, so both sides must change together. The rest judges the store's size from the environment
 * and publishes a status text cut to a byte limit.
 */
#include "DescriptorStore.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char ListenerName[] = "listener";
constexpr char TableName[] = "table";
// In microseconds, so put() waits at most five seconds for the service manager.
constexpr quint64 BarrierTimeoutUs = 5'000'000;

// Serial 17 gives "c17"; take() recognises connections by the leading "c", which neither fixed
// name starts with.
QByteArray connectionName(quint64 serial)
{
    return "c" + QByteArray::number(serial);
}

// True only when the message was sent: libsystemd returns 0 when NOTIFY_SOCKET is unset and a
// negative value on error. The variable stays set, so later calls still work.
bool notify(const QByteArray& state, int fd = -1)
{
    if (fd < 0)
        return sd_pid_notify(0, 0, state.constData()) > 0;
    return sd_pid_notify_with_fds(0, 0, state.constData(), &fd, 1) > 0;
}

void removeFromStore(const QByteArray& name)
{
    notify("FDSTOREREMOVE=1\nFDNAME=" + name);
}

// The record's bytes, read whole from a regular file no longer than longest.
std::optional<QByteArray> readRecord(int fd, qsizetype longest)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > longest)
        return std::nullopt;
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        // Reads at explicit offsets because a stored descriptor shares its file position with the
        // writer's, which recordFile() left at the end.
        const ssize_t count = ::pread(fd, bytes.data() + got, size_t(bytes.size() - got), got);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave; a partial record counts as
        // unreadable.
        if (count <= 0)
            return std::nullopt;
        got += count;
    }
    return bytes;
}

int recordFile(const QByteArray& bytes)
{
    const int fd = ::memfd_create("kivoservd-table", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ::close(fd);
            return -1;
        }
        written += count;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

} // namespace

DescriptorStore::Taken DescriptorStore::take(quint16 port, const HandoverRecord::Bounds& bounds)
{
    Taken taken;
    char** names = nullptr;
    // The 1 unsets the variables that announce the descriptors, so a second call would find none.
    const int count = sd_listen_fds_with_names(1, &names);
    if (count <= 0)
        return taken;
    int table = -1;
    std::vector<std::pair<QByteArray, int>> connections;
    for (int i = 0; i < count; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        const QByteArray name = names != nullptr && names[i] != nullptr ? names[i] : "";
        // The library allocates each name and the array; the name was copied above, so it can go
        // now, and the array goes after the loop.
        std::free(names != nullptr ? names[i] : nullptr);
        removeFromStore(name);
        // The first match wins. A second listener, or one on another port, fits no later branch
        // either and is closed.
        if (name == ListenerName && taken.listener < 0 &&
            sd_is_socket_inet(fd, AF_INET, SOCK_STREAM, 1, port) > 0)
            taken.listener = fd;
        else if (name == TableName && table < 0)
            table = fd;
        else if (name.startsWith('c'))
            connections.emplace_back(name, fd);
        else
            ::close(fd);
    }
    std::free(names);

    std::optional<HandoverRecord> record;
    if (table >= 0) {
        const std::optional<QByteArray> bytes = readRecord(table, HandoverRecord::longest(bounds));
        ::close(table);
        if (!bytes)
            taken.refusal = QStringLiteral("unreadable table record");
        else
            record = HandoverRecord::decode(*bytes, bounds, &taken.refusal);
    } else if (!connections.empty()) {
        taken.refusal = QStringLiteral("no table record");
    }
    if (record && record->port != port) {
        taken.refusal = QStringLiteral("port %1, not %2").arg(record->port).arg(port);
        record.reset();
    }
    if (record && taken.listener < 0) {
        taken.refusal = QStringLiteral("no listener on port %1").arg(port);
        record.reset();
    }

    // Each client of the record has one connection of its name, and there are no others.
    std::vector<int> adopted;
    if (record) {
        for (const HandoverRecord::Client& client : record->clients) {
            const QByteArray name = connectionName(client.serial);
            const auto found = std::find_if(connections.begin(), connections.end(),
                                            [&](const auto& entry) { return entry.first == name; });
            // Each match is erased from the list below, so a serial that occurs twice in the
            // record fails here the second time.
            if (found == connections.end() ||
                sd_is_socket_inet(found->second, AF_INET, SOCK_STREAM, 0, 0) <= 0) {
                taken.refusal =
                    QStringLiteral("no connected socket for client %1").arg(client.serial);
                break;
            }
            adopted.push_back(found->second);
            connections.erase(found);
        }
        if (taken.refusal.isEmpty() && !connections.empty())
            taken.refusal =
                QStringLiteral("%1 connections not in the record").arg(connections.size());
    }
    // Adopted sockets rejoin the leftovers so that all are closed and counted. With a record of
    // clients 4 and 7 but sockets c4 and c9, c4 is adopted, 7 is missing, and closed becomes 2.
    // The listener stays open for the caller.
    if (!taken.refusal.isEmpty()) {
        for (int fd : adopted)
            connections.emplace_back(QByteArray(), fd);
        for (const auto& entry : connections)
            ::close(entry.second);
        taken.closed = qsizetype(connections.size());
        return taken;
    }
    if (record) {
        taken.handover = ServerCore::Handover{taken.listener, std::move(*record), adopted};
        // The handover now holds the listener; clearing it here leaves one owner.
        taken.listener = -1;
    }
    return taken;
}

bool DescriptorStore::canHold(qsizetype descriptors)
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    const char* size = std::getenv("FDSTORE");
    if (socket == nullptr || *socket == '\0' || size == nullptr)
        return false;
    // The whole value must be a number: "12" passes for up to 12 descriptors, "12x" or an empty
    // value for none.
    char* end = nullptr;
    const long long most = std::strtoll(size, &end, 10);
    return end != size && *end == '\0' && most >= descriptors;
}

bool DescriptorStore::put(const ServerCore::Handover& handover)
{
    std::vector<QByteArray> stored;
    // Names are noted only once sent, so a failure undoes just those. FDPOLL=0 keeps the manager
    // from dropping a descriptor when it sees a hangup.
    const auto store = [&](const QByteArray& name, int fd, bool poll) {
        if (!notify("FDSTORE=1\nFDNAME=" + name + (poll ? "" : "\nFDPOLL=0"), fd))
            return false;
        stored.push_back(name);
        return true;
    };
    const int table = recordFile(handover.record.encode());
    // A connection whose peer hung up is the successor's to notice and announce.
    bool ok = table >= 0 && handover.listener >= 0;
    // The record's clients and the connections run in parallel: index i must mean the same client
    // in both.
    for (size_t i = 0; ok && i < handover.connections.size(); ++i)
        ok = store(connectionName(handover.record.clients[i].serial), handover.connections[i],
                   false);
    // A successful send only means the message was queued; the barrier waits until the manager has
    // processed it. A timeout counts as failure and takes everything back out.
    ok = ok && store(ListenerName, handover.listener, true) && store(TableName, table, true) &&
         sd_notify_barrier(0, BarrierTimeoutUs) >= 0;
    // The message carried its own reference to the file, so this copy is closed on success and
    // failure alike.
    if (table >= 0)
        ::close(table);
    if (!ok) {
        for (const QByteArray& name : stored)
            removeFromStore(name);
    }
    return ok;
}

QByteArray DescriptorStore::statusText(const QStringList& names)
{
    if (names.isEmpty())
        return QStringLiteral("接続中のユーザーはいません").toUtf8();
    const QByteArray head = QStringLiteral("%1 人が接続中: ").arg(names.size()).toUtf8();
    QByteArray text = head;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = ((i > 0 ? QStringLiteral(", ") : QString()) + names[i]).toUtf8();
        // Room for this ending is reserved before each name is added, and it never grows as fewer
        // names remain, so the cut text stays within the limit. If the third of five names does
        // not fit, it counts 3. Names are added whole, so no UTF-8 character is split.
        const QByteArray more = QStringLiteral(" ほか %1 人").arg(names.size() - i).toUtf8();
        if (text.size() + name.size() + more.size() > MaxStatusBytes) {
            text.append(more);
            break;
        }
        text.append(name);
    }
    return text;
}

void DescriptorStore::showStatus(const QStringList& names)
{
    // Outside systemd nobody is told, and nothing need be built for it.
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket != nullptr && *socket != '\0')
        notify("STATUS=" + statusText(names));
}
