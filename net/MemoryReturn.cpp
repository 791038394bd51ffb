/*
 * Adds up released bytes and queues one malloc_trim() from 1 MiB on; the trim resets the count.
 */
#include "MemoryReturn.h"

#include <QCoreApplication>
#include <QTimer>

#include <malloc.h>

namespace MemoryReturn {

namespace {

constexpr qsizetype TrimThreshold = 1024 * 1024;

qsizetype released = 0;
bool trimQueued = false;

void trim()
{
    trimQueued = false;
    released = 0;
    ::malloc_trim(0);
}

} // namespace

void noteReleased(qsizetype bytes)
{
    released += bytes;
    // Without an application object the count stays, so a later call can queue the trim.
    if (released < TrimThreshold || trimQueued || QCoreApplication::instance() == nullptr)
        return;
    trimQueued = true;
    QTimer::singleShot(0, QCoreApplication::instance(), &trim);
}

} // namespace MemoryReturn
