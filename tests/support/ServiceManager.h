#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>
#include <vector>

class QSocketNotifier;

// A stand-in for the part of systemd that runs a Type=notify service with a file descriptor
// store, as sd_notify(3), sd_pid_notify_with_fds(3) and sd_listen_fds(3) describe it: a
// notify socket that takes READY=1, STATUS=, BARRIER=1, FDSTORE=1 (with FDNAME= and the
// descriptors as SCM_RIGHTS) and FDSTOREREMOVE=1 from the main process only; a start that
// passes what the store holds from descriptor 3 on with LISTEN_FDS, LISTEN_FDNAMES and
// LISTEN_PID; a restart that keeps the store and a stop that empties it, after the messages
// the old process sent before it ended. The service's standard output goes to one log that
// every start appends to.
class ServiceManager {
public:
    // storeMax is the unit's FileDescriptorStoreMax=, also told to the service as FDSTORE.
    explicit ServiceManager(QString program, int storeMax);
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    bool start();
    // Waits until the main process has sent READY=1 since its start.
    bool waitReady(int timeoutMs = 10000);
    // SIGTERM, then waits for the main process to end and takes what it sent before that.
    bool terminate(int timeoutMs = 10000);
    bool restart() { return terminate() && start(); }
    // As systemctl stop: the store is emptied, and what it held is closed.
    bool stop();

    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Of the main process that ended last.
    int exitStatus() const { return m_exitStatus; }
    QByteArray status() const { return m_status; }
    QStringList storedNames() const;
    // Puts this descriptor in place of what the store holds under the name (a record of
    // another version, say); the store owns it from then on.
    void replaceStored(const QByteArray& name, int fd);
    // The log's lines so far, as UTF-8.
    QStringList logLines() const;
    QString logPath() const { return m_dir.filePath(QStringLiteral("stdout")); }

private:
    struct Stored {
        QByteArray name;
        int fd;
    };

    void receive();
    void handle(pid_t sender, const QByteArray& message, std::vector<int>& fds);
    void clearStore();

    QString m_program;
    int m_storeMax;
    QTemporaryDir m_dir;
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    int m_log = -1;
    pid_t m_pid = 0;
    int m_exitStatus = -1;
    bool m_ready = false;
    QByteArray m_status;
    std::vector<Stored> m_store;
};
