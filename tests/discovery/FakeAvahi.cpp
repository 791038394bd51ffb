/*
 * Answers D-Bus calls in the daemon's place through one virtual object at the root path.
 * handleMessage() records each method call, then either keeps it for answerHeldResolves() or sends
 * what answer() builds. Replies and signals leave on the same connection, so a client receives
 * them in the order they are sent here, and the tests rely on that order.
 */
#include "FakeAvahi.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Avahi");
const QString GroupPath = QStringLiteral("/Client1/EntryGroup1");
const QString BrowserPath = QStringLiteral("/Client1/ServiceBrowser1");
} // namespace

FakeAvahi::FakeAvahi(const QString& connectionName)
    : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
    // The resolve reply carries a QList<QByteArray>, which Qt can only marshal once the type is
    // registered.
    qDBusRegisterMetaType<QList<QByteArray>>();
    // SubPath also brings in calls to paths below the root, such as /Client1/EntryGroup1, so no
    // object per group or browser is needed.
    m_connection.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
}

FakeAvahi::~FakeAvahi()
{
    unregisterService();
    m_connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    // The connection is closed last, since giving up the name and the object still needs it.
    QDBusConnection::disconnectFromBus(m_connection.name());
}

bool FakeAvahi::registerService()
{
    return m_connection.registerService(Service);
}

void FakeAvahi::unregisterService()
{
    m_connection.unregisterService(Service);
}

QString FakeAvahi::introspect(const QString&) const
{
    return {};
}

bool FakeAvahi::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Recorded before anything is decided, so calls that are held or refused count too. An entry
    // reads "org.freedesktop.Avahi.EntryGroup.Free /Client1/EntryGroup1".
    calls.append(message.interface() + QLatin1Char('.') + message.member() + QLatin1Char(' ') +
                 message.path());
    if (message.member() == QLatin1String("ResolveService") && holdResolving) {
        // The reply is marked as coming later, and the stored message is what it will be built
        // from.
        message.setDelayedReply(true);
        m_heldResolves.append(message);
        return true;
    }
    // These go out ahead of the reply to Start, so a client that connects to ItemNew only after
    // that reply misses them.
    if (message.member() == QLatin1String("Start")) {
        for (const Sighting& sighting : seenAtStart)
            sendItem("ItemNew", sighting);
    }
    m_connection.send(answer(message));
    // Sent after the reply, so the client knows its Commit succeeded before the group reports its
    // state.
    if (message.member() == QLatin1String("Commit") && establishOnCommit)
        setGroupState(2);
    return true;
}

// Chooses the reply by method name alone, ignoring path and interface. Methods without a case,
// such as Commit, Start, Reset and Free, get an empty success.
QDBusMessage FakeAvahi::answer(const QDBusMessage& call)
{
    const QString method = call.member();
    const QVariantList args = call.arguments();
    if (method == QLatin1String("EntryGroupNew"))
        return call.createReply(QVariant::fromValue(QDBusObjectPath(GroupPath)));
    if (method == QLatin1String("ServiceBrowserPrepare"))
        return call.createReply(QVariant::fromValue(QDBusObjectPath(BrowserPath)));
    if (method == QLatin1String("GetAlternativeServiceName"))
        return call.createReply(args.at(0).toString() + QStringLiteral(" #2"));
    if (method == QLatin1String("AddService")) {
        // A refused name returns before the fields below are written, so they keep describing the
        // last service accepted.
        if (namesTaken.contains(args.at(3).toString()))
            return call.createErrorReply(QStringLiteral("org.freedesktop.Avahi.CollisionError"),
                                         QStringLiteral("Local name collision"));
        m_addedProtocol = args.at(1).toInt();
        m_addedName = args.at(3).toString();
        m_addedType = args.at(4).toString();
        m_addedPort = static_cast<quint16>(args.at(7).toUInt());
        return call.createReply();
    }
    if (method == QLatin1String("ResolveService"))
        return resolveAnswer(call);
    return call.createReply();
}

QDBusMessage FakeAvahi::resolveAnswer(const QDBusMessage& call)
{
    const QVariantList args = call.arguments();
    // A lost resolve searches an empty list and so falls through to the timeout. With resolvesLost
    // = 1 the first call fails and the second searches resolvable.
    const bool lost = resolvesLost > 0;
    resolvesLost -= lost ? 1 : 0;
    for (const Sighting& sighting : lost ? QList<Sighting>() : resolvable) {
        if (sighting.name != args.at(2).toString() || sighting.interface != args.at(0).toInt())
            continue;
        // The first five arguments are echoed from the call. fromValue keeps the port a quint16,
        // so it travels as a 16-bit number.
        return call.createReply({args.at(0), args.at(1), args.at(2), args.at(3), args.at(4),
                                 QStringLiteral("host.local"), 0, sighting.address,
                                 QVariant::fromValue(sighting.port),
                                 QVariant::fromValue(QList<QByteArray>()), 0u});
    }
    return call.createErrorReply(QStringLiteral("org.freedesktop.Avahi.TimeoutError"),
                                 QStringLiteral("Timeout reached"));
}

void FakeAvahi::answerHeldResolves()
{
    // The list is emptied first, so a held call is answered once. The answer depends on resolvable
    // as it is now, not when the call came.
    for (const QDBusMessage& call : std::exchange(m_heldResolves, {}))
        m_connection.send(resolveAnswer(call));
}

void FakeAvahi::setGroupState(int state, const QString& error)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(GroupPath, QStringLiteral("org.freedesktop.Avahi.EntryGroup"),
                                   QStringLiteral("StateChanged"));
    signal << state << error;
    m_connection.send(signal);
}

void FakeAvahi::setServerState(int state)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/"),
                                                     QStringLiteral("org.freedesktop.Avahi.Server"),
                                                     QStringLiteral("StateChanged"));
    signal << state << QString();
    m_connection.send(signal);
}

void FakeAvahi::sendItem(const char* signal, const Sighting& sighting)
{
    // Address and port are not part of the signal: a client has to ask for them with
    // ResolveService.
    sendRaw(QLatin1String(signal), {sighting.interface, 0, sighting.name,
                                    QStringLiteral("_kivo._tcp"), QStringLiteral("local"), 0u});
}

void FakeAvahi::sendRaw(const QString& signal, const QVariantList& args)
{
    // The arguments are sent unchecked, which lets a test send malformed signals.
    QDBusMessage message = QDBusMessage::createSignal(
        BrowserPath, QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"), signal);
    message.setArguments(args);
    m_connection.send(message);
}
