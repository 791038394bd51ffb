#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

class QDBusMessage;

// A chat server found on the local network: the name it announces and the IPv4 address and
// port it listens on.
struct FoundServer {
    QString name;
    QString address;
    quint16 port = 0;
    bool operator==(const FoundServer&) const = default;
};

// Announces a chat server on the local network and finds the servers announced there, as
// DNS-SD services of type _kivo._tcp over IPv4, through the Avahi daemon on D-Bus.
// - Never blocks: every call to the daemon is asynchronous.
// - Without the bus or the daemon the state is Unsupported and nothing else happens. A
//   daemon that starts later is used from then on; one that stops takes every server found
//   with it (serverRemoved for each) and ends the announcement (announceFailed).
// - serverAdded comes once for each server found and resolved, serverRemoved once when it
//   leaves, with the same value. One server seen on several interfaces at one address is
//   one server; at most maxServers names are followed at a time, whatever the network sends.
// - The name announced is unique on the network: on a collision the daemon's alternative
//   ("… #2") is announced instead, and announced() tells the name in use.
class LanDiscovery : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Working, Unsupported };
    Q_ENUM(State)

    static constexpr char ServiceType[] = "_kivo._tcp";
    // The longest name DNS-SD carries, in UTF-8 bytes.
    static constexpr int MaxNameBytes = 63;

    explicit LanDiscovery(const QDBusConnection& bus = QDBusConnection::systemBus(),
                          QObject* parent = nullptr);
    ~LanDiscovery() override;

    // The name a chat server on this machine announces: "メッセンジャーサーバー (host)", the
    // host name's first label cut, never inside a character, to fit MaxNameBytes.
    static QString serverName(const QString& hostName);

    // Announces the server until withdraw(), again whenever the daemon comes back.
    void announce(const QString& name, quint16 port);
    void withdraw();
    // Looks for servers that listen on port until stopBrowsing(), which forgets them
    // without serverRemoved.
    void browse(quint16 port, int maxServers);
    void stopBrowsing();

    State state() const;
    QString announcedName() const;

signals:
    void stateChanged(LanDiscovery::State state);
    void announced(const QString& name);
    // reason is a sentence for the log, in Japanese.
    void announceFailed(const QString& reason);
    void serverAdded(const FoundServer& server);
    void serverRemoved(const FoundServer& server);

private slots:
    void groupStateChanged(const QDBusMessage& message);
    void serverStateChanged(const QDBusMessage& message);
    void itemNew(const QDBusMessage& message);
    void itemRemove(const QDBusMessage& message);
    void browserFailure(const QDBusMessage& message);

private:
    struct Announcement {
        QString name;
        quint16 port = 0;
    };
    struct Browsing {
        quint16 port = 0;
        int maxServers = 0;
    };
    // interface, protocol, name, domain: what the daemon names one sighting by.
    using ItemKey = std::tuple<int, int, QString, QString>;
    struct Item {
        std::uint64_t serial = 0;
        int attempts = 0;
        std::optional<FoundServer> server;
    };
    template <typename Answered>
    void call(const QDBusMessage& message, std::uint64_t LanDiscovery::*generation,
              Answered answered);

    void daemonRegistered();
    void daemonUnregistered();
    void startAnnouncing();
    void addService();
    void takeAlternativeName();
    void failAnnouncing(const QString& reason);
    void dropGroup();
    void startBrowsing();
    std::optional<ItemKey> sightingOf(const QDBusMessage& message) const;
    void browserFailed();
    void resolve(const ItemKey& key, std::uint64_t serial);
    void resolved(const ItemKey& key, std::uint64_t serial, const QDBusMessage& reply);
    void forgetItem(std::map<ItemKey, Item>::iterator item);
    void dropBrowser();
    int sightings(const FoundServer& server) const;
    bool daemonMissing(const QDBusMessage& reply);
    void updateState();

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    bool m_daemonAbsent = false;
    State m_state = State::Stopped;

    std::optional<Announcement> m_announcement;
    std::uint64_t m_announceGeneration = 0; // answers to an older generation are dropped
    QString m_groupPath;
    QString m_tryingName;
    QString m_announcedName;
    int m_renames = 0;
    bool m_announceFailed = false; // this attempt has said why it is not announced
    bool m_hostChanging = false;   // the group waits for the daemon's new host name

    std::optional<Browsing> m_browsing;
    std::uint64_t m_browseGeneration = 0;
    QString m_browserPath;
    bool m_browserStarted = false;
    std::map<ItemKey, Item> m_items;
    std::uint64_t m_nextSerial = 0;
};
