#pragma once

#include <QObject>

struct FoundServer;
class LanDiscovery;
class QCompleter;
class QLineEdit;
class QStandardItemModel;

// Offers the chat servers found on the LAN on an address box: a list under the box while it
// is empty and focused and while typing, each server as its address and its name; choosing
// one fills the box with the address. It browses only while the box's window is shown, and a
// server that leaves the network leaves the list. What is typed, and Enter with no server
// chosen, reach the box and its window as without the list.
class ServerSuggestions : public QObject {
    Q_OBJECT
public:
    // At most this many servers are offered, whatever the network announces.
    static constexpr int MaxServers = 64;
    static constexpr int AddressRole = 0x0101; // Qt::UserRole + 1

    // Both must outlive this object, which the box's window owns.
    ServerSuggestions(QLineEdit& addressBox, LanDiscovery& lan, quint16 port);

    // The servers offered now, in the list's order (for tests and tools).
    const QStandardItemModel& servers() const { return *m_servers; }
    QCompleter& completer() { return *m_completer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowShown();
    void windowHidden();
    void add(const FoundServer& server);
    void remove(const FoundServer& server);
    void offer();
    void choose(const QString& address);

    QLineEdit& m_box;
    LanDiscovery& m_lan;
    quint16 m_port;
    bool m_shown = false;
    QStandardItemModel* m_servers;
    QCompleter* m_completer;
};
