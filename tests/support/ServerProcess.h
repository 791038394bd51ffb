#pragma once

#include <QProcess>
#include <QStringList>

#include <functional>

// The console server as a child process, with its standard output kept as lines.
class ServerProcess {
public:
    // prepare, if given, sets the process up before it starts (where its output goes, say).
    explicit ServerProcess(const QStringList& arguments = {},
                           const std::function<void(QProcess&)>& prepare = {});
    // With extra environment variables, and a limit on its open descriptors when above 0.
    ServerProcess(const QStringList& arguments, const QStringList& environment, int descriptorLimit,
                  const std::function<void(QProcess&)>& prepare = {});
    // Another program than the console server, started the same way (the console server
    // with other limits, say).
    ServerProcess(const QString& program, const QStringList& arguments,
                  const QStringList& environment, int descriptorLimit,
                  const std::function<void(QProcess&)>& prepare = {});
    ~ServerProcess();

    // Where the built console server is; the environment variable KIVOSERVD names another
    // (an older build, to measure it the same way).
    static QString program();

    // Waits until a line of the log contains the text.
    bool waitForLine(const QString& text, int timeoutMs = 10000);
    QStringList lines();
    bool waitFinished(int timeoutMs = 10000);
    void terminate();

    QProcess process;

private:
    QByteArray m_output;
};
