#pragma once

#include <QtGlobal>

// The pending output of a group of connections together, kept current by the connections as
// their buffers fill and drain, so that a bound on the whole group costs one comparison.
class OutputTally {
public:
    qsizetype bytes() const { return m_bytes; }
    void add(qsizetype change) { m_bytes += change; }

private:
    qsizetype m_bytes = 0;
};
