#pragma once

// What /proc tells about another process; zero when it cannot be read.
namespace ProcessStats {

// User and system time of the whole process so far, from /proc/<pid>/stat.
double CpuSeconds(int pid);

// VmRSS from /proc/<pid>/status; pid 0 is this process.
long ResidentKb(int pid);

} // namespace ProcessStats
