#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// The Avahi daemon as far as announcing and browsing use it, on a connection of its own: it
// owns org.freedesktop.Avahi while registered, answers at once or when the test says so, and
// sends the signals the test asks for.
class FakeAvahi : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Sighting {
        int interface = 2;
        QString name;
        QString address;
        quint16 port = 8139;
    };

    explicit FakeAvahi(const QString& connectionName);
    ~FakeAvahi() override;

    bool registerService();
    void unregisterService();

    // Every call received, as "Interface.Method path".
    QStringList calls;
    // Names AddService refuses with a collision, as another program here would hold them.
    QSet<QString> namesTaken;
    // A committed group is established at once, as on a network where nobody holds its name.
    bool establishOnCommit = true;
    // Resolving waits for resolvePending() while set.
    bool holdResolving = false;
    // This many resolves time out first, as when the server's answer was lost.
    int resolvesLost = 0;
    // Sightings sent between ServiceBrowser.Start and its answer.
    QList<Sighting> seenAtStart;
    QList<Sighting> resolvable;

    void setGroupState(int state, const QString& error = {});
    void setServerState(int state);
    void sendItem(const char* signal, const Sighting& sighting);
    void sendRaw(const QString& signal, const QVariantList& args);
    void answerHeldResolves();
    QString addedName() const { return m_addedName; }
    quint16 addedPort() const { return m_addedPort; }
    int addedProtocol() const { return m_addedProtocol; }
    QString addedType() const { return m_addedType; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusMessage answer(const QDBusMessage& call);
    QDBusMessage resolveAnswer(const QDBusMessage& call);

    QDBusConnection m_connection;
    QString m_addedName;
    quint16 m_addedPort = 0;
    int m_addedProtocol = -2;
    QString m_addedType;
    QList<QDBusMessage> m_heldResolves;
};
