#pragma once

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

// Reads a fuzz input front to back, one byte at a time; past the end every byte reads 0.
// Plain byte order keeps the seed inputs writable by hand.
class OpReader {
public:
    OpReader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_position >= m_size; }

    uint8_t byte() { return atEnd() ? 0 : m_data[m_position++]; }

    // Up to length bytes, fewer when the input ends first.
    QByteArrayView bytes(size_t length)
    {
        const size_t available = atEnd() ? 0 : std::min(length, m_size - m_position);
        const QByteArrayView taken(reinterpret_cast<const char*>(m_data + m_position),
                                   qsizetype(available));
        m_position += available;
        return taken;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};
