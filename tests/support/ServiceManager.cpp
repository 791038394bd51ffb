/*
 * Plays the service manager for one child process: starts it with inherited descriptors, reads its
 * notify messages from a Unix datagram socket and keeps the descriptors it hands over. receive()
 * drains the socket and handle() applies each message to the ready flag, status and store; the
 * socket notifier calls receive(), and so does terminate() while it waits. The store belongs to
 * the manager, not to the process, so its descriptors survive terminate() and the next start()
 * passes them on.
 */
#include "ServiceManager.h"

#include "Waits.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int MostDescriptorsPerMessage = 253; // SCM_MAX_FD

} // namespace

ServiceManager::ServiceManager(QString program, int storeMax)
    : m_program(std::move(program))
    , m_storeMax(storeMax)
{
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Has the kernel attach the sender's pid to each message; without it handle() would see sender
    // 0 and ignore them all.
    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = m_dir.filePath(QStringLiteral("notify")).toLocal8Bit();
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { receive(); });
    m_log = ::open(logPath().toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                   0600);
}

ServiceManager::~ServiceManager()
{
    // Killed and then reaped, so that neither a running child nor a zombie is left behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    clearStore();
    delete m_notifier;
    ::close(m_socket);
    ::close(m_log);
}

// Everything the child needs is built before fork(): after it, only dup2, getpid and execve.
bool ServiceManager::start()
{
    if (m_pid > 0)
        return false;
    const int count = int(m_store.size());
    // Out of the way of 0 to 2 + count, where the child puts them.
    const int above = 3 + count + 1;
    // With two stored descriptors the child fills 3 and 4, and these duplicates start at 6.
    // Otherwise a dup2() could overwrite a source not copied yet, or copy a descriptor onto
    // itself, which would leave it close-on-exec.
    std::vector<int> sources;
    for (const Stored& stored : m_store)
        sources.push_back(::fcntl(stored.fd, F_DUPFD_CLOEXEC, above));
    const int log = ::fcntl(m_log, F_DUPFD_CLOEXEC, above);

    std::vector<QByteArray> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const QByteArray text(*variable);
        // Leaves out what is set below, and any LISTEN_ variables the test itself inherited, so
        // the child finds no second value for them.
        if (!text.startsWith("LISTEN_") && !text.startsWith("NOTIFY_SOCKET=") &&
            !text.startsWith("FDSTORE=") && !text.startsWith("LC_ALL="))
            variables.push_back(text);
    }
    variables.push_back("LC_ALL=C.UTF-8");
    variables.push_back("NOTIFY_SOCKET=" + m_dir.filePath(QStringLiteral("notify")).toLocal8Bit());
    variables.push_back("FDSTORE=" + QByteArray::number(m_storeMax));
    // The pid is known only after the fork, so the child appends its digits to its own copy of
    // this buffer, which envp already points to.
    char pidText[32] = "LISTEN_PID=";
    if (count > 0) {
        QByteArray names;
        for (const Stored& stored : m_store)
            names += (names.isEmpty() ? "" : ":") + stored.name;
        variables.push_back("LISTEN_FDS=" + QByteArray::number(count));
        variables.push_back("LISTEN_FDNAMES=" + names);
    }
    // Filled only once variables is complete, since these pointers lead into its strings.
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    if (count > 0)
        envp.push_back(pidText);
    envp.push_back(nullptr);
    QByteArray program = m_program.toLocal8Bit();
    char* argv[] = {program.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(log, STDOUT_FILENO);
        // dup2() clears close-on-exec on the copy, so descriptors 3 and up survive execve() while
        // the duplicates are closed by it. The order is that of LISTEN_FDNAMES.
        for (int i = 0; i < count; ++i)
            ::dup2(sources[size_t(i)], 3 + i);
        // The digits come out lowest first and are written back in reverse: pid 1234 is collected
        // as 4, 3, 2, 1.
        char digits[16];
        int length = 0;
        for (pid_t own = ::getpid(); own > 0; own /= 10)
            digits[length++] = char('0' + own % 10);
        char* end = pidText + std::strlen(pidText);
        while (length > 0)
            *end++ = digits[--length];
        *end = '\0';
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // Only the duplicates are closed; the store keeps its originals for the next start.
    for (int fd : sources)
        ::close(fd);
    ::close(log);
    if (pid < 0)
        return false;
    m_pid = pid;
    m_ready = false;
    return true;
}

bool ServiceManager::waitReady(int timeoutMs)
{
    // A process that ends by itself leaves m_pid set until terminate() reaps it, so without
    // READY=1 the wait then lasts the full timeout.
    return WaitUntil([&] { return m_ready || m_pid <= 0; }, timeoutMs) && m_ready;
}

bool ServiceManager::terminate(int timeoutMs)
{
    if (m_pid <= 0)
        return false;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Messages are read during the wait too, so a process that still sends while shutting down is
    // not held up by a full socket queue.
    const bool ended = PollUntil(
        [&] {
            receive();
            return ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        },
        timeoutMs, 1);
    if (!ended)
        return false;
    // What it sent before it ended still counts.
    receive();
    // An exit code of 3 gives 3, and a death by SIGKILL gives 128 + 9 = 137. m_pid is cleared only
    // after the last receive(), because handle() compares senders with it.
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = 0;
    return true;
}

bool ServiceManager::stop()
{
    // The store is emptied after the process has ended, so descriptors sent in its last messages
    // are closed as well. This happens even when terminate() reports failure.
    const bool ended = terminate();
    clearStore();
    return ended;
}

QStringList ServiceManager::storedNames() const
{
    QStringList names;
    for (const Stored& stored : m_store)
        names.append(QString::fromLatin1(stored.name));
    return names;
}

void ServiceManager::replaceStored(const QByteArray& name, int fd)
{
    // Only the first entry of that name is replaced. Without one, the descriptor is added,
    // whatever m_storeMax says.
    for (Stored& stored : m_store) {
        if (stored.name == name) {
            ::close(stored.fd);
            stored.fd = fd;
            return;
        }
    }
    m_store.push_back({name, fd});
}

QStringList ServiceManager::logLines() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    text.truncate(text.lastIndexOf('\n'));
    return text.isEmpty() ? QStringList() : QString::fromUtf8(text).split(QLatin1Char('\n'));
}

void ServiceManager::receive()
{
    for (;;) {
        char buffer[4096];
        iovec io{buffer, sizeof buffer - 1};
        // Sized for the credentials plus the most descriptors one message can carry; with less
        // room the kernel would discard some of them.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) +
                                      CMSG_SPACE(sizeof(int) * MostDescriptorsPerMessage)];
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        // The socket does not block, so this is the normal way out once the queue is empty.
        if (got < 0)
            return;
        pid_t sender = 0;
        std::vector<int> fds;
        for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr;
             part = CMSG_NXTHDR(&header, part)) {
            if (part->cmsg_level != SOL_SOCKET)
                continue;
            if (part->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
                sender = credentials.pid;
            } else if (part->cmsg_type == SCM_RIGHTS) {
                // cmsg_len includes the header, so that is taken off first: two descriptors leave
                // 8 bytes with a 4-byte int.
                const size_t bytes = part->cmsg_len - CMSG_LEN(0);
                for (size_t i = 0; i < bytes / sizeof(int); ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                    fds.push_back(fd);
                }
            }
        }
        handle(sender, QByteArray(buffer, got), fds);
        for (int fd : fds)
            ::close(fd);
    }
}

// Takes the descriptors it keeps out of fds; the caller closes the rest.
void ServiceManager::handle(pid_t sender, const QByteArray& message, std::vector<int>& fds)
{
    if (sender <= 0 || sender != m_pid)
        return; // NotifyAccess=main
    // The whole message is parsed before anything is done, so FDNAME= may come after the FDSTORE=1
    // or FDSTOREREMOVE=1 it belongs to.
    QByteArray name = "stored";
    bool store = false;
    bool remove = false;
    for (const QByteArray& line : message.split('\n')) {
        if (line == "READY=1")
            m_ready = true;
        else if (line.startsWith("STATUS="))
            m_status = line.mid(7);
        else if (line == "FDSTORE=1")
            store = true;
        else if (line == "FDSTOREREMOVE=1")
            remove = true;
        else if (line.startsWith("FDNAME="))
            name = line.mid(7);
    }
    if (remove) {
        const auto named = [&](const Stored& stored) { return stored.name == name; };
        // Closed in a pass of its own, since Stored does not close its descriptor and
        // std::remove_if leaves unspecified values in the tail.
        for (const Stored& stored : m_store) {
            if (named(stored))
                ::close(stored.fd);
        }
        m_store.erase(std::remove_if(m_store.begin(), m_store.end(), named), m_store.end());
    }
    if (!store)
        return;
    // Taking a descriptor out of fds moves its ownership to the store. With a limit of 2, one held
    // and two arriving, the first is kept and receive() closes the second.
    while (!fds.empty() && int(m_store.size()) < m_storeMax) {
        m_store.push_back({name, fds.front()});
        fds.erase(fds.begin());
    }
}

void ServiceManager::clearStore()
{
    for (const Stored& stored : m_store)
        ::close(stored.fd);
    m_store.clear();
}
