#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

// What a reader of kivo_link_probe makes of each message it was handed, given every message
// the server was asked to send: the pastes and lines as SENDs, and member lists of the
// probe's own names.
class LinkTally {
public:
    enum class Kind {
        Whole,  // exactly a message the server sent
        Cut,    // a piece of one, or a SEND of a piece of one's text (the server's own cut)
        Merged, // more than one message, or the end of one and the start of the next, joined
                // by the reader or by the server (a SEND of "text MSG text")
        Forged, // starts as a SEND, IN or OUT does but is none the server sent
        Stray,  // none of the above: bytes the probe cannot place
    };

    struct Verdict {
        Kind kind;
        int known = -1; // the index addSend() returned, for a whole SEND
    };

    explicit LinkTally(const QList<QByteArray>& memberNames);

    // "SEND <sender>: <text>"; returns its index.
    int addSend(QByteArrayView sender, QByteArrayView text);
    Verdict classify(QByteArrayView message) const;
    static const char* name(Kind kind);

private:
    bool isMemberList(QByteArrayView message) const;
    bool isPartOfKnown(QByteArrayView bytes) const;

    QList<QByteArray> m_names;
    QList<QByteArray> m_sends;
    QHash<QByteArray, int> m_index;
};
