/*
 * Offers a chat server on the local network and finds such servers there by talking to the Avahi
 * daemon over D-Bus. Announcing and browsing run side by side, each as a chain of asynchronous
 * calls in which one answer triggers the next request. Each half has a generation counter that
 * goes up when its daemon object is dropped, so late answers to the abandoned chain are ignored.
 * m_announcement and m_browsing hold what the caller wants and outlive a daemon stop, which lets
 * daemonRegistered start both again. Results leave as signals, and updateState folds both halves
 * into one state.
 */
#include "LanDiscovery.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QHostAddress>
#include <QTimer>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Avahi");
const QString ServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString Server2Interface = QStringLiteral("org.freedesktop.Avahi.Server2");
const QString GroupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
const QString BrowserInterface = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
const QString CollisionError = QStringLiteral("org.freedesktop.Avahi.CollisionError");

// The wildcard and protocol number that go into the daemon's calls. Announcing, browsing and
// resolving all ask for IPv4, and resolved drops an address of another kind, so a change here has
// to cover them together.
constexpr int AnyInterface = -1;
constexpr int IPv4 = 0;
// The daemon's own states, as it numbers them.
constexpr int ServerRegistering = 1;
constexpr int ServerRunning = 2;
constexpr int ServerCollision = 3;
// Entry group states as the daemon numbers them.
constexpr int Established = 2;
constexpr int Collision = 3;
constexpr int Failure = 4;
// A network that claims every name we try gets no endless renaming.
constexpr int MaxRenames = 32;
// Counts the first request too: errors one and two each lead to a new request ResolveRetryMs after
// the answer, and the third error ends the asking, so a sighting is asked for three times at most.
constexpr int MaxResolveAttempts = 3;
constexpr int ResolveRetryMs = 2000;

const QString NamePrefix = QStringLiteral("メッセンジャーサーバー");
const QString NoBusText = QStringLiteral("D-Bus のシステムバスに接続できません");
const QString NoDaemonText = QStringLiteral("Avahi デーモンが動いていません");
const QString UnreachableText = QStringLiteral("Avahi デーモンに接続できません（%1）");
const QString DaemonStoppedText = QStringLiteral("Avahi デーモンが停止しました");
const QString RefusedText = QStringLiteral("Avahi デーモンが公開を拒みました（%1）");
const QString RenamesText = QStringLiteral("名前が %1 回続けてほかの機器と重なりました");

QDBusMessage serverCall(const QString& interface, const QString& method, const QVariantList& args)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(Service, QStringLiteral("/"), interface, method);
    message.setArguments(args);
    return message;
}

QDBusMessage objectCall(const QString& path, const QString& interface, const QString& method,
                        const QVariantList& args = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(Service, path, interface, method);
    message.setArguments(args);
    return message;
}

// Anything but a normal reply counts as an error, an invalid message included, so callers need no
// separate check for a call that never got through.
bool isError(const QDBusMessage& reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

// Falls back to the D-Bus error name because an error reply may come without a text.
QString errorText(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

// The path a method answered with, or an empty string for any other answer.
QString pathOf(const QDBusMessage& reply)
{
    if (isError(reply) || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// The first whole characters of text that take at most maxBytes in UTF-8.
QString fitToBytes(const QString& text, int maxBytes)
{
    QString kept;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one character, so the cut never leaves half of one behind.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        bytes += static_cast<int>(character.toUtf8().size());
        // Stops at the first character that does not fit instead of trying shorter ones after it,
        // so the result is always a prefix: "aメb" with 3 bytes gives "a", since メ alone takes 3.
        if (bytes > maxBytes)
            break;
        kept += character;
        i += length;
    }
    return kept;
}

} // namespace

LanDiscovery::LanDiscovery(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_watcher(Service, bus,
                QDBusServiceWatcher::WatchForRegistration |
                    QDBusServiceWatcher::WatchForUnregistration)
{
    qDBusRegisterMetaType<QList<QByteArray>>();
    connect(&m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &LanDiscovery::daemonRegistered);
    connect(&m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &LanDiscovery::daemonUnregistered);
    // Connected for the object's whole life, because this signal is about the daemon and not about
    // one entry group; serverStateChanged ignores it while there is no group.
    m_bus.connect(Service, QStringLiteral("/"), ServerInterface, QStringLiteral("StateChanged"),
                  this, SLOT(serverStateChanged(QDBusMessage)));
}

// The daemon drops what a client left behind when its connection closes; freeing it here
// withdraws it at once while the program goes on.
LanDiscovery::~LanDiscovery()
{
    dropGroup();
    dropBrowser();
}

QString LanDiscovery::serverName(const QString& hostName)
{
    // Only the first label of the host name is used: "pc1.local" gives "メッセンジャーサーバー (pc1)".
    const QString host = hostName.section(QLatin1Char('.'), 0, 0);
    if (host.isEmpty())
        return NamePrefix;
    // The fixed part is measured in UTF-8 bytes, not characters: 11 characters of 3 bytes plus "
    // ()" make 36, and the host gets what MaxNameBytes leaves.
    const QString around = NamePrefix + QStringLiteral(" ()");
    const int room = MaxNameBytes - static_cast<int>(around.toUtf8().size());
    return NamePrefix + QStringLiteral(" (") + fitToBytes(host, room) + QStringLiteral(")");
}

LanDiscovery::State LanDiscovery::state() const
{
    return m_state;
}

QString LanDiscovery::announcedName() const
{
    return m_announcedName;
}

template <typename Answered>
void LanDiscovery::call(const QDBusMessage& message, std::uint64_t LanDiscovery::*generation,
                        Answered answered)
{
    // Sends without blocking and hands the reply to answered only if the chosen generation counter
    // still has the value it had at sending. That check lets the handlers use m_groupPath,
    // m_browserPath, m_announcement and m_browsing without asking whether the request was
    // withdrawn meanwhile. The watcher is a child of this object, so no handler runs after its
    // destruction.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    const std::uint64_t sent = this->*generation;
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, pending, sent, generation, answered] {
                // Deletion waits for the event loop, so reading the reply below is still valid.
                pending->deleteLater();
                if (this->*generation == sent)
                    answered(pending->reply());
            });
}

// An answer that says nobody owns the daemon's name: the watcher brings it back.
bool LanDiscovery::daemonMissing(const QDBusMessage& reply)
{
    const QString name = reply.errorName();
    if (name != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") &&
        name != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return false;
    m_daemonAbsent = true;
    updateState();
    return true;
}

void LanDiscovery::daemonRegistered()
{
    // If the daemon was not known to be absent, the requests already sent stay in charge; starting
    // here as well would run a second chain beside them.
    if (!m_daemonAbsent)
        return;
    m_daemonAbsent = false;
    if (m_announcement)
        startAnnouncing();
    if (m_browsing)
        startBrowsing();
    updateState();
}

void LanDiscovery::daemonUnregistered()
{
    // Set before anything is dropped: dropBrowser and dropGroup look at it and send no Free call
    // to a daemon that has gone.
    m_daemonAbsent = true;
    // Chosen now because dropGroup clears m_announcedName: a server that was visible has lost its
    // daemon, while one still being announced never had a working one.
    const QString reason = m_announcedName.isEmpty() ? NoDaemonText : DaemonStoppedText;
    // Takes the first item anew on each round, so a slot of serverRemoved that empties the map
    // leaves no stale iterator here.
    while (!m_items.empty())
        forgetItem(m_items.begin());
    dropBrowser();
    // An announcement that already failed has been reported, so its owner is not told a second
    // time.
    if (m_announcement && !m_announceFailed)
        return failAnnouncing(reason);
    dropGroup();
    updateState();
}

void LanDiscovery::announce(const QString& name, quint16 port)
{
    // Frees the previous group and makes its pending answers stale before the new name and port
    // are stored.
    withdraw();
    m_announcement = Announcement{name, port};
    if (!m_bus.isConnected()) {
        updateState();
        emit announceFailed(NoBusText);
        return;
    }
    startAnnouncing();
}

void LanDiscovery::withdraw()
{
    m_announcement.reset();
    dropGroup();
    updateState();
}

void LanDiscovery::startAnnouncing()
{
    // The name being tried is kept apart from the requested one: renaming changes only
    // m_tryingName, so a restart after the daemon returns begins with the requested name again.
    m_tryingName = m_announcement->name;
    m_renames = 0;
    m_announceFailed = false;
    call(serverCall(ServerInterface, QStringLiteral("EntryGroupNew"), {}),
         &LanDiscovery::m_announceGeneration, [this](const QDBusMessage& reply) {
             // m_announcement stays set after this failure, and daemonRegistered uses it to try
             // again.
             if (daemonMissing(reply))
                 return failAnnouncing(NoDaemonText);
             m_groupPath = pathOf(reply);
             // The bus could not start it, or its policy keeps us from it.
             if (m_groupPath.isEmpty())
                 return failAnnouncing(UnreachableText.arg(errorText(reply)));
             // Connected before the service is added, so that no state change of this group is
             // missed.
             m_bus.connect(Service, m_groupPath, GroupInterface, QStringLiteral("StateChanged"),
                           this, SLOT(groupStateChanged(QDBusMessage)));
             addService();
         });
}

void LanDiscovery::addService()
{
    // The daemon checks the D-Bus type of each argument. The port goes through fromValue to stay
    // an unsigned 16-bit value, where a plain conversion would make it an int; the flags are
    // unsigned for the same reason.
    const QVariantList args{AnyInterface,
                            IPv4,
                            0u,
                            m_tryingName,
                            QString::fromLatin1(ServiceType),
                            QString(),
                            QString(),
                            QVariant::fromValue(m_announcement->port),
                            QVariant::fromValue(QList<QByteArray>())};
    call(objectCall(m_groupPath, GroupInterface, QStringLiteral("AddService"), args),
         &LanDiscovery::m_announceGeneration, [this](const QDBusMessage& reply) {
             // Tested before isError, since a collision is an error reply too but leads to another
             // name instead of a failure.
             if (reply.errorName() == CollisionError)
                 return takeAlternativeName();
             if (isError(reply))
                 return failAnnouncing(RefusedText.arg(errorText(reply)));
             // The group takes effect only with Commit. A good reply here is not yet success: that
             // comes as the Established state in groupStateChanged.
             call(objectCall(m_groupPath, GroupInterface, QStringLiteral("Commit")),
                  &LanDiscovery::m_announceGeneration, [this](const QDBusMessage& committed) {
                      if (isError(committed))
                          failAnnouncing(RefusedText.arg(errorText(committed)));
                  });
         });
}

// Another machine, or another program here, holds the name: the daemon suggests the next.
void LanDiscovery::takeAlternativeName()
{
    // The count starts at zero in startAnnouncing and covers collisions from both AddService and
    // the group's signal. With a limit of 32, the 33rd collision ends the attempt.
    if (++m_renames > MaxRenames)
        return failAnnouncing(RenamesText.arg(MaxRenames));
    call(serverCall(ServerInterface, QStringLiteral("GetAlternativeServiceName"), {m_tryingName}),
         &LanDiscovery::m_announceGeneration, [this](const QDBusMessage& reply) {
             if (isError(reply) || reply.arguments().isEmpty())
                 return failAnnouncing(RefusedText.arg(errorText(reply)));
             m_tryingName = reply.arguments().constFirst().toString();
             // Empties the group so that the same path can be used for the next name. Its reply is
             // not awaited: messages from one connection arrive in the order sent, so Reset is
             // handled before AddService.
             m_bus.send(objectCall(m_groupPath, GroupInterface, QStringLiteral("Reset")));
             addService();
         });
}

// A signal of a group already freed may still be on its way: only the current one counts.
void LanDiscovery::groupStateChanged(const QDBusMessage& message)
{
    // The signature check also guarantees that both arguments read below exist.
    if (!m_announcement || message.path() != m_groupPath ||
        message.signature() != QLatin1String("is"))
        return;
    const int groupState = message.arguments().at(0).toInt();
    const QString error = message.arguments().at(1).toString();
    // The one place where m_announcedName is filled, so a non-empty name means the daemon
    // confirmed the service.
    if (groupState == Established) {
        m_announcedName = m_tryingName;
        updateState();
        emit announced(m_announcedName);
    } else if (groupState == Collision) {
        m_announcedName.clear();
        updateState();
        takeAlternativeName();
    } else if (groupState == Failure) {
        failAnnouncing(RefusedText.arg(error));
    }
}

// The daemon takes another host name after a collision of its own: a service added under
// the old one is reset then and added again once the daemon runs under the new one.
void LanDiscovery::serverStateChanged(const QDBusMessage& message)
{
    if (!m_announcement || m_groupPath.isEmpty() || message.signature() != QLatin1String("is"))
        return;
    const int serverState = message.arguments().at(0).toInt();
    // m_hostChanging makes a whole change count once. For the states 3, 1, 2 the group is reset at
    // 3, nothing happens at 1, and the service is added again at 2; a 2 without a change before it
    // adds nothing.
    if ((serverState == ServerRegistering || serverState == ServerCollision) && !m_hostChanging) {
        m_hostChanging = true;
        m_announcedName.clear();
        m_bus.send(objectCall(m_groupPath, GroupInterface, QStringLiteral("Reset")));
        updateState();
    } else if (serverState == ServerRunning && m_hostChanging) {
        m_hostChanging = false;
        addService();
    }
}

void LanDiscovery::failAnnouncing(const QString& reason)
{
    // Remembered so that daemonUnregistered does not report the same announcement again;
    // startAnnouncing clears it.
    m_announceFailed = true;
    dropGroup();
    updateState();
    emit announceFailed(reason);
}

// Frees the entry group, which takes the announcement off the network, and drops every
// answer still on its way about it.
void LanDiscovery::dropGroup()
{
    // Raised before the early return: while EntryGroupNew is unanswered there is no path yet, but
    // its answer must be ignored all the same.
    ++m_announceGeneration;
    m_announcedName.clear();
    m_hostChanging = false;
    if (m_groupPath.isEmpty())
        return;
    m_bus.disconnect(Service, m_groupPath, GroupInterface, QStringLiteral("StateChanged"), this,
                     SLOT(groupStateChanged(QDBusMessage)));
    if (!m_daemonAbsent)
        m_bus.send(objectCall(m_groupPath, GroupInterface, QStringLiteral("Free")));
    m_groupPath.clear();
}

void LanDiscovery::browse(quint16 port, int maxServers)
{
    stopBrowsing();
    m_browsing = Browsing{port, maxServers};
    // m_browsing is already set here, which makes updateState report Unsupported instead of
    // Stopped.
    if (!m_bus.isConnected())
        return updateState();
    startBrowsing();
}

void LanDiscovery::stopBrowsing()
{
    m_browsing.reset();
    // Cleared without serverRemoved, unlike a daemon stop or a browser failure: a caller that
    // stops or restarts browsing gets no signal for the servers it was shown.
    m_items.clear();
    dropBrowser();
    updateState();
}

// Prepared first and started once its signals are connected, so that no sighting comes
// before anyone listens.
void LanDiscovery::startBrowsing()
{
    const QVariantList args{AnyInterface, IPv4, QString::fromLatin1(ServiceType), QString(), 0u};
    call(serverCall(Server2Interface, QStringLiteral("ServiceBrowserPrepare"), args),
         &LanDiscovery::m_browseGeneration, [this](const QDBusMessage& reply) {
             // No browserFailed here: the request stays in m_browsing and daemonRegistered repeats
             // it.
             if (daemonMissing(reply))
                 return;
             m_browserPath = pathOf(reply);
             if (m_browserPath.isEmpty())
                 return browserFailed();
             m_bus.connect(Service, m_browserPath, BrowserInterface, QStringLiteral("ItemNew"),
                           this, SLOT(itemNew(QDBusMessage)));
             m_bus.connect(Service, m_browserPath, BrowserInterface, QStringLiteral("ItemRemove"),
                           this, SLOT(itemRemove(QDBusMessage)));
             m_bus.connect(Service, m_browserPath, BrowserInterface, QStringLiteral("Failure"),
                           this, SLOT(browserFailure(QDBusMessage)));
             call(objectCall(m_browserPath, BrowserInterface, QStringLiteral("Start")),
                  &LanDiscovery::m_browseGeneration, [this](const QDBusMessage& started) {
                      if (isError(started))
                          return browserFailed();
                      // Only feeds the state; itemNew does not wait for it, so a sighting that
                      // arrives ahead of this reply counts.
                      m_browserStarted = true;
                      updateState();
                  });
         });
}

void LanDiscovery::dropBrowser()
{
    // As in dropGroup, raised even without a path, so that an unanswered ServiceBrowserPrepare or
    // Start is ignored. Resolve answers share this counter and lapse with it.
    ++m_browseGeneration;
    m_browserStarted = false;
    if (m_browserPath.isEmpty())
        return;
    m_bus.disconnect(Service, m_browserPath, BrowserInterface, QStringLiteral("ItemNew"), this,
                     SLOT(itemNew(QDBusMessage)));
    m_bus.disconnect(Service, m_browserPath, BrowserInterface, QStringLiteral("ItemRemove"), this,
                     SLOT(itemRemove(QDBusMessage)));
    m_bus.disconnect(Service, m_browserPath, BrowserInterface, QStringLiteral("Failure"), this,
                     SLOT(browserFailure(QDBusMessage)));
    if (!m_daemonAbsent)
        m_bus.send(objectCall(m_browserPath, BrowserInterface, QStringLiteral("Free")));
    m_browserPath.clear();
}

void LanDiscovery::browserFailure(const QDBusMessage& message)
{
    // The path check discards a signal from a browser that was already dropped.
    if (message.path() == m_browserPath)
        browserFailed();
}

void LanDiscovery::browserFailed()
{
    // The servers are reported as gone because no ItemRemove will come for them any more.
    // m_browsing stays set, so the search begins again once the daemon has stopped and returned.
    while (!m_items.empty())
        forgetItem(m_items.begin());
    dropBrowser();
    updateState();
}

// Both of the browser's signals name a sighting by interface, protocol, name, type and
// domain; the type is always ours.
std::optional<LanDiscovery::ItemKey> LanDiscovery::sightingOf(const QDBusMessage& message) const
{
    // A signal of another browser or of another shape gives no key; the signature makes the fixed
    // argument positions below valid.
    if (message.path() != m_browserPath || message.signature() != QLatin1String("iisssu"))
        return std::nullopt;
    const QVariantList args = message.arguments();
    return ItemKey{args.at(0).toInt(), args.at(1).toInt(), args.at(2).toString(),
                   args.at(4).toString()};
}

void LanDiscovery::itemNew(const QDBusMessage& message)
{
    const std::optional<ItemKey> key = sightingOf(message);
    // The limit counts sightings, resolved or not, so one server seen on two interfaces takes two
    // places. What comes beyond it is dropped, not queued.
    if (!m_browsing || !key || m_items.count(*key) != 0 ||
        static_cast<int>(m_items.size()) >= m_browsing->maxServers)
        return;
    // The key alone cannot tell a sighting from a later one of the same service. If it leaves with
    // serial 5 and returns with serial 6, an answer or retry meant for 5 no longer matches.
    const std::uint64_t serial = ++m_nextSerial;
    m_items.emplace(*key, Item{serial, 0, std::nullopt});
    resolve(*key, serial);
}

void LanDiscovery::resolve(const ItemKey& key, std::uint64_t serial)
{
    const auto& [interface, protocol, name, domain] = key;
    const QVariantList args{interface, protocol, name, QString::fromLatin1(ServiceType),
                            domain,    IPv4,     0u};
    // The key is captured by value, since the caller's may be gone when the answer comes.
    call(serverCall(ServerInterface, QStringLiteral("ResolveService"), args),
         &LanDiscovery::m_browseGeneration,
         [this, key, serial](const QDBusMessage& reply) { resolved(key, serial, reply); });
}

// The answer's address is arguments[7] and its port arguments[8]; a sighting that left, or
// came again, while it was resolved is not the one this answer is about.
void LanDiscovery::resolved(const ItemKey& key, std::uint64_t serial, const QDBusMessage& reply)
{
    const auto item = m_items.find(key);
    if (item == m_items.end() || item->second.serial != serial)
        return;
    // A server whose answer was lost on the way (the daemon gave up after its timeout) is
    // asked for again a few times while it is still seen.
    if (isError(reply) && ++item->second.attempts < MaxResolveAttempts) {
        // Serials are never reused: one still there is the same sighting.
        QTimer::singleShot(ResolveRetryMs, this, [this, key, serial] {
            const auto again = m_items.find(key);
            if (again != m_items.end() && again->second.serial == serial)
                resolve(key, serial);
        });
        return;
    }
    if (isError(reply) || reply.signature() != QLatin1String("iissssisqaayu"))
        return;
    const QString address = reply.arguments().at(7).toString();
    const auto port = static_cast<quint16>(reply.arguments().at(8).toUInt());
    // Other servers of the same type may use another port. Their sighting stays in the map without
    // a server, so its removal later emits nothing.
    if (QHostAddress(address).protocol() != QAbstractSocket::IPv4Protocol ||
        port != m_browsing->port)
        return;
    const FoundServer server{std::get<2>(key), address, port};
    item->second.server = server;
    // Counted after the server is stored, so 1 means this is the first sighting of it. The same
    // server resolved through a second interface gives 2 and is not reported again.
    if (sightings(server) == 1)
        emit serverAdded(server);
}

void LanDiscovery::itemRemove(const QDBusMessage& message)
{
    const std::optional<ItemKey> key = sightingOf(message);
    const auto item = key ? m_items.find(*key) : m_items.end();
    if (item != m_items.end())
        forgetItem(item);
}

void LanDiscovery::forgetItem(std::map<ItemKey, Item>::iterator item)
{
    // Copied before the erase invalidates the iterator. The count then excludes this sighting:
    // with two, the first removal leaves 1 and stays silent, the second leaves 0 and emits
    // serverRemoved.
    const std::optional<FoundServer> server = item->second.server;
    m_items.erase(item);
    if (server && sightings(*server) == 0)
        emit serverRemoved(*server);
}

int LanDiscovery::sightings(const FoundServer& server) const
{
    int count = 0;
    for (const auto& [key, item] : m_items)
        count += item.server == server ? 1 : 0;
    return count;
}

void LanDiscovery::updateState()
{
    State state = State::Stopped;
    // A missing bus or daemon outranks everything else, but only while something is wanted.
    // Otherwise one working half is enough for Working, and a request still waiting for its
    // answers shows as Stopped.
    if ((m_announcement || m_browsing) && (!m_bus.isConnected() || m_daemonAbsent))
        state = State::Unsupported;
    else if (!m_announcedName.isEmpty() || m_browserStarted)
        state = State::Working;
    // Emits on real changes only, so the other methods can call this after every step.
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}
