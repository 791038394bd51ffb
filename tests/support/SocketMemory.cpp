/*
 * Asks the kernel over a netlink socket for a dump of the IPv4 TCP sockets and adds up the memory
 * they hold. SocketMemoryKb() sends one request and reads until the dump ends or a read fails,
 * while HeldBytes() picks the memory figures out of each socket's message.
 */
#include "SocketMemory.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Adds up what one socket of a diagnostics answer holds: received and queued to send, and
// what the kernel has reserved for it ahead.
qint64 HeldBytes(const nlmsghdr* header)
{
    const auto* diagnosis = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // What is left after the fixed part is the attributes; RTA_NEXT lowers this count, which ends
    // the walk.
    int length = int(header->nlmsg_len) - int(NLMSG_LENGTH(sizeof *diagnosis));
    qint64 bytes = 0;
    for (auto* attribute = reinterpret_cast<const rtattr*>(diagnosis + 1);
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type != INET_DIAG_SKMEMINFO)
            continue;
        const auto* memory = static_cast<const quint32*>(RTA_DATA(attribute));
        // The first figure is widened to 64 bits so that the whole sum is, and cannot wrap at 32.
        bytes += qint64(memory[SK_MEMINFO_RMEM_ALLOC]) + memory[SK_MEMINFO_WMEM_QUEUED] +
                 memory[SK_MEMINFO_FWD_ALLOC];
    }
    return bytes;
}

} // namespace

qint64 SocketMemoryKb()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    // One bit for each TCP state, so sockets in every state are reported.
    ask.request.idiag_states = ~0u;
    // An extension is asked for by the bit one below its number; without it the answers carry no
    // memory attribute.
    ask.request.idiag_ext = 1 << (INET_DIAG_SKMEMINFO - 1);
    qint64 bytes = 0;
    // If the request did not go out whole, the loop is skipped, as recv() would wait for an answer
    // that never comes.
    bool done = ::send(fd, &ask, sizeof ask, 0) != ssize_t(sizeof ask);
    alignas(nlmsghdr) char answer[64 * 1024];
    while (!done) {
        const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
        if (got <= 0)
            break;
        // One datagram can hold several messages, and a dump can take several datagrams.
        int left = int(got);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            done = header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR;
            if (done)
                break;
            bytes += HeldBytes(header);
        }
    }
    ::close(fd);
    return bytes / 1024;
}
