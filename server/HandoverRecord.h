#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// The table as one process hands it to its successor: who holds which slot, in slot order,
// and what each connection still had to send or had begun to receive. It travels as bytes
// that the successor treats as untrusted: encode() writes a magic, a version and a SHA-256
// of all before it; decode() takes only a record of exactly this version whose checksum
// holds and whose every field is within the bounds given, else nothing and why.
struct HandoverRecord {
    static constexpr char Magic[8] = {'K', 'I', 'V', 'O', 'H', 'A', 'N', 'D'};
    static constexpr quint32 Version = 1;
    // Far more serials than any run hands out, and far from the wrap to 0, which means none.
    static constexpr quint64 MostSerials = quint64(1) << 48;

    struct Client {
        quint64 serial = 0;
        quint32 address = 0; // IPv4, host order
        bool loggedIn = false;
        QByteArray name;
        quint64 lastMessage = 0;
        QByteArray pendingOutput;
        QByteArray partialInput;
    };

    // What a record may hold at most; a record past any of them is refused.
    struct Bounds {
        int clients = 0;
        qsizetype name = 0;
        qsizetype pendingOutput = 0;
        qsizetype partialInput = 0;
        qsizetype pendingTotal = 0; // the pending output of all clients together
    };

    quint16 port = 0;
    quint64 nextSerial = 1;
    quint64 messageClock = 0;
    std::vector<Client> clients; // slot order, ascending serials below nextSerial

    QByteArray encode() const;
    // The longest record that bounds allow, for a reader that must not read more.
    static qsizetype longest(const Bounds& bounds);
    static std::optional<HandoverRecord> decode(QByteArrayView bytes, const Bounds& bounds,
                                                QString* why);
};
