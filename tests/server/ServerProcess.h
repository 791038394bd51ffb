#pragma once

#include <QProcess>
#include <QStringList>

// The console server as a child process, with its standard output kept as lines.
class ServerProcess {
public:
    explicit ServerProcess(const QStringList& arguments = {});
    // With extra environment variables, and a limit on its open descriptors when above 0.
    ServerProcess(const QStringList& arguments, const QStringList& environment,
                  int descriptorLimit);
    ~ServerProcess();

    // Waits until a line of the log contains the text.
    bool WaitForLine(const QString& text, int timeoutMs = 10000);
    QStringList Lines();
    bool WaitFinished(int timeoutMs = 10000);
    void Terminate();

    QProcess process;

private:
    QByteArray m_output;
};
