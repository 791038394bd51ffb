/*
 * Runs a program as a child process and gathers its standard output for a test to search. The
 * constructors all lead to the one that takes a program, which sets up the environment, descriptor
 * limit and output handler before the start. Output is appended to one buffer both by that handler
 * and by lines(), so neither path loses what the other has read.
 */
#include "ServerProcess.h"

#include "Waits.h"

#include <QProcessEnvironment>

#include <sys/resource.h>

ServerProcess::ServerProcess(const QStringList& arguments,
                             const std::function<void(QProcess&)>& prepare)
    : ServerProcess(arguments, {}, 0, prepare)
{
}

ServerProcess::ServerProcess(const QStringList& arguments, const QStringList& environment,
                             int descriptorLimit, const std::function<void(QProcess&)>& prepare)
    : ServerProcess(program(), arguments, environment, descriptorLimit, prepare)
{
}

ServerProcess::ServerProcess(const QString& program, const QStringList& arguments,
                             const QStringList& environment, int descriptorLimit,
                             const std::function<void(QProcess&)>& prepare)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Only the first equals sign separates name and value: "A=b=c" sets A to "b=c". An entry here
    // replaces an inherited variable of the same name, and LC_ALL too.
    for (const QString& variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0),
                         variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(variables);
    if (descriptorLimit > 0) {
        // Runs in the child between fork and exec, so the test's own limit is untouched.
        process.setChildProcessModifier([descriptorLimit] {
            const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [this] { m_output.append(process.readAllStandardOutput()); });
    // Called last before the start, so it can override what was set above.
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    process.waitForStarted(10000);
}

QString ServerProcess::program()
{
    const QString chosen = qEnvironmentVariable("KIVOSERVD");
    return chosen.isEmpty() ? QStringLiteral(KIVOSERVD_PATH) : chosen;
}

ServerProcess::~ServerProcess()
{
    // The wait gives the process time to end while m_output, which the output handler appends to,
    // still exists.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QStringList ServerProcess::lines()
{
    // Blank lines are dropped, and a last line still being written is included as far as it has
    // come.
    m_output.append(process.readAllStandardOutput());
    QStringList lines = QString::fromUtf8(m_output).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

bool ServerProcess::waitForLine(const QString& text, int timeoutMs)
{
    // Searches the output from its beginning, so a line printed before this call matches as well.
    return WaitUntil(
        [&] {
            for (const QString& line : lines()) {
                if (line.contains(text))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool ServerProcess::waitFinished(int timeoutMs)
{
    return WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

void ServerProcess::terminate()
{
    process.terminate();
}
