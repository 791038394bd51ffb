#pragma once

#include <QtGlobal>

// The kernel's memory for the TCP sockets of this network namespace, every program's in it:
// what each holds queued and reserved, from the kernel's socket diagnostics, in KiB; -1 when
// they cannot be asked. Unlike the "TCP: mem" of /proc/net/sockstat, which counts the whole
// machine, no program outside the namespace moves it.
qint64 SocketMemoryKb();
