#pragma once

#include "MessageAssembly.h"

#include "ServerCore.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Drives a ServerCore through socket pairs and keeps a model of what it must do: which
// connections are open in accept order, who is logged in under which name, how many slots
// the user table uses, and every byte each connection must receive. Each step waits until
// the core has acted on it, then checks the core against the model.
class ChatHarness {
public:
    ChatHarness();
    ~ChatHarness();
    ChatHarness(const ChatHarness&) = delete;
    ChatHarness& operator=(const ChatHarness&) = delete;

    // A narrow connection has a small socket buffer on the core's side, so that the core
    // has to keep output for it even when it reads at once. An idle one never logs in and
    // is closed by the core's login timeout right away.
    void Accept(bool narrow, bool idle);
    // One write from the open connection picked by index (modulo the number open). The core
    // reads it in pieces of at most Connection::ReadChunk, each a message of its own.
    void Write(unsigned index, QByteArrayView message);
    // Reads everything due, then closes: an orderly logout.
    void Close(unsigned index);
    // Closes at once; with output still unread the core sees the connection reset.
    void Reset(unsigned index);
    // A slow reader stops reading until toggled back. One at a time, so that the order in
    // which the core gives up on readers is known.
    void ToggleSlow(unsigned index);

    // The slow reader reads again, so that every open connection must have got all that
    // was sent while it was open.
    void Finish();

    bool HasOpen() const { return !m_open.empty(); }

private:
    struct Peer {
        int fd = -1; // our end of the pair; the core owns the other end
        QByteArray name;
        bool loggedIn = false;
        bool slow = false;
        QByteArray expected;    // every byte the core must send to it, in order
        qsizetype received = 0; // how much of it has arrived
        SentSegments segments;  // what the core reckons of its lines, as a client keeps it
    };

    Peer& Pick(unsigned index) { return *m_open[index % m_open.size()]; }
    void Receive(Peer& sender, QByteArrayView piece);
    void Broadcast(const QByteArray& message);
    QByteArray MemberList() const;
    void Drop(const Peer& peer);
    void Leave(const Peer& peer);
    void WaitUntil(const std::function<bool()>& done, const char* what);
    void WaitForLogout(qsizetype openBefore);
    bool ReadFrom(Peer& peer);
    void CatchUp(Peer& peer);
    void CollectOverflowed();
    void AwaitCut();
    void Settle();
    void Check() const;
    void CheckPauses() const;
    void Logged(const QString& timeStamp, const QString& event);

    ServerCore m_core;
    std::vector<std::unique_ptr<Peer>> m_open; // accept order, as the core's connections
    int m_clientErrors = 0;
    int m_logLines = 0;
    int m_expectedLogLines = 0;
    int m_minClientErrors = 0; // resets the core must report
    int m_maxClientErrors = 0; // resets it may report
    int m_refusals = 0;        // connections refused for a full table
    int m_refusalsTold = 0;    // as lines, or counted in folded lines
    int m_emptyLogouts = 0;    // of connections that never logged in, or under an empty name
    int m_emptyLogoutsTold = 0;
    QStringList m_errorEvents; // the client errors reported, whose repeats the core may count
    QStringList m_announced;
};
