#include "ProcessStats.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace ProcessStats {

namespace {

std::string ProcPath(int pid, const char* file)
{
    return pid == 0 ? std::string("/proc/self/") + file
                    : "/proc/" + std::to_string(pid) + "/" + file;
}

} // namespace

double CpuSeconds(int pid)
{
    std::ifstream stat(ProcPath(pid, "stat"));
    std::string line;
    if (pid <= 0 || !std::getline(stat, line))
        return 0;
    // The command name may hold blanks and parentheses; fields count from after the last ')'.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(nameEnd + 2));
    std::string field;
    unsigned long long userTicks = 0, systemTicks = 0;
    // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            userTicks = std::stoull(field);
        if (number == 15)
            systemTicks = std::stoull(field);
    }
    return double(userTicks + systemTicks) / double(::sysconf(_SC_CLK_TCK));
}

long ResidentKb(int pid)
{
    std::ifstream status(ProcPath(pid, "status"));
    std::string line;
    while (pid >= 0 && std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

} // namespace ProcessStats
