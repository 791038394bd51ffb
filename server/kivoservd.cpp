// The chat server without a display: listens on the chat port at once, relays exactly as
// KivoServ does, and writes its log to standard output.
#include "ConsoleServer.h"
#include "Protocol.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char Version[] = KIVO_VERSION;

void printUsage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: kivoservd [--help | --version]\n"
                 "The Kivo chat server without a window. Listens on TCP port %u on every\n"
                 "IPv4 address, relays chat lines to every client, and writes one line per\n"
                 "event to standard output: time stamp, event, users present, separated by\n"
                 "tabs. SIGINT or SIGTERM closes every connection and ends it.\n",
                 unsigned(Protocol::Port));
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kivoservd %s\n", Version);
            return 0;
        }
        std::fprintf(stderr, "kivoservd: unknown option '%s'\n", argv[i]);
        printUsage(stderr);
        return 2;
    }
    return ConsoleServer::run(argc, argv, ServerLimits{});
}
