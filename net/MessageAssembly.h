#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <utility>

// Joins the reads of one message that TCP cut into segments. The wire has no framing: one
// message is what one read returns. On a LAN a long message comes in full segments and a
// last, shorter one, and a read may end between them. A read that ends exactly on a segment
// boundary (its size a multiple of a full segment) probably stopped inside a message, so its
// bytes wait, briefly, for the rest; a read that ends inside a segment ends the message.
// Nearly every chat line is shorter than one segment and is handed on at once.
class MessageAssembly {
public:
    explicit MessageAssembly(qsizetype maxMessage)
        : m_maxMessage(maxMessage)
    {
    }

    enum class Next {
        Deliver, // the message is complete: take() it
        Wait,    // more of it probably follows: wait a moment for the next read
    };

    // Whether a read of readSize bytes probably ended where TCP cut a message.
    static bool mayContinue(qsizetype readSize, int segmentSize)
    {
        return segmentSize > 0 && readSize >= segmentSize && readSize % segmentSize == 0;
    }

    // Whether the message is complete once this read is added: it ends inside a segment, or
    // the message has reached maxMessage (a reader asks for no more than room()).
    bool completes(QByteArrayView bytes, int segmentSize) const
    {
        return m_message.size() + bytes.size() >= m_maxMessage ||
               !mayContinue(bytes.size(), segmentSize);
    }

    // Adds what one read took.
    Next add(QByteArrayView bytes, int segmentSize)
    {
        const bool complete = completes(bytes, segmentSize);
        m_message.append(bytes);
        return complete ? Next::Deliver : Next::Wait;
    }

    qsizetype room() const { return m_maxMessage - m_message.size(); }
    bool isEmpty() const { return m_message.isEmpty(); }
    // Hands the gathered message over and starts anew.
    QByteArray take() { return std::exchange(m_message, QByteArray()); }

private:
    qsizetype m_maxMessage;
    QByteArray m_message;
};
