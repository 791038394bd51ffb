#pragma once

#include <QtGlobal>

// Gives freed heap back to the system once large buffers have been released: glibc keeps
// freed memory in its arenas, so after a burst the process would stay at its peak.
namespace MemoryReturn {

// Counts released bytes; past a threshold, one trim runs on the next pass of the event loop.
void noteReleased(qsizetype bytes);

} // namespace MemoryReturn
