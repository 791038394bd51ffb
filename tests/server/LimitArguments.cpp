/*
 * Writes the server limits as command-line arguments and reads them back through one table that
 * pairs each name with a getter and a setter. Both directions use the same rows, so a name or unit
 * cannot differ between them. A limit without a row would be lost on the way and come back at its
 * default.
 */
#include "LimitArguments.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace {

using std::chrono::milliseconds;

// One option per limit: durations in whole milliseconds, the rest in bytes.
struct Option {
    const char* name;
    // The lambdas in the table capture nothing, which is what lets them convert to these plain
    // function pointers.
    qint64 (*get)(const ServerLimits&);
    void (*set)(ServerLimits&, qint64);
};

// The order matters only for the written arguments, as parsing looks a row up by name. Names must
// be unique, because the first match wins. Both functions of a row must use one unit: a timeout of
// 300 ms leaves as 300 and is read as milliseconds again.
const Option Options[] = {
    {"output-limit", [](const ServerLimits& l) -> qint64 { return l.outputLimit; },
     [](ServerLimits& l, qint64 v) { l.outputLimit = v; }},
    {"total-output-limit", [](const ServerLimits& l) -> qint64 { return l.totalOutputLimit; },
     [](ServerLimits& l, qint64 v) { l.totalOutputLimit = v; }},
    {"input-rate", [](const ServerLimits& l) -> qint64 { return l.input.bytesPerSecond; },
     [](ServerLimits& l, qint64 v) { l.input.bytesPerSecond = v; }},
    {"input-burst", [](const ServerLimits& l) -> qint64 { return l.input.burstBytes; },
     [](ServerLimits& l, qint64 v) { l.input.burstBytes = v; }},
    {"notice-rate", [](const ServerLimits& l) -> qint64 { return l.notices.bytesPerSecond; },
     [](ServerLimits& l, qint64 v) { l.notices.bytesPerSecond = v; }},
    {"notice-burst", [](const ServerLimits& l) -> qint64 { return l.notices.burstBytes; },
     [](ServerLimits& l, qint64 v) { l.notices.burstBytes = v; }},
    {"high-water", [](const ServerLimits& l) -> qint64 { return l.highWater; },
     [](ServerLimits& l, qint64 v) { l.highWater = v; }},
    {"low-water", [](const ServerLimits& l) -> qint64 { return l.lowWater; },
     [](ServerLimits& l, qint64 v) { l.lowWater = v; }},
    {"slowest-reader-rate",
     [](const ServerLimits& l) -> qint64 { return l.slowestReaderBytesPerSecond; },
     [](ServerLimits& l, qint64 v) { l.slowestReaderBytesPerSecond = v; }},
    {"reader-patience-ms", [](const ServerLimits& l) -> qint64 { return l.readerPatience.count(); },
     [](ServerLimits& l, qint64 v) { l.readerPatience = milliseconds(v); }},
    {"kernel-buffer", [](const ServerLimits& l) -> qint64 { return l.kernelBufferBytes; },
     [](ServerLimits& l, qint64 v) { l.kernelBufferBytes = int(v); }},
    {"login-timeout-ms", [](const ServerLimits& l) -> qint64 { return l.loginTimeout.count(); },
     [](ServerLimits& l, qint64 v) { l.loginTimeout = milliseconds(v); }},
    {"eviction-cooldown-ms",
     [](const ServerLimits& l) -> qint64 { return l.evictionCooldown.count(); },
     [](ServerLimits& l, qint64 v) { l.evictionCooldown = milliseconds(v); }},
    {"repeat-window-ms", [](const ServerLimits& l) -> qint64 { return l.repeatWindow.count(); },
     [](ServerLimits& l, qint64 v) { l.repeatWindow = milliseconds(v); }},
};

} // namespace

QStringList LimitArguments(const ServerLimits& limits)
{
    QStringList arguments;
    // Limits at their default are written too, so the result does not depend on what the receiving
    // program starts from.
    for (const Option& option : Options)
        arguments.append(QStringLiteral("--%1=%2").arg(option.name).arg(option.get(limits)));
    return arguments;
}

std::optional<ServerLimits> ParseLimitArguments(const QStringList& arguments)
{
    ServerLimits limits;
    for (const QString& argument : arguments) {
        // The name ends at the first '=' and the value is all that follows: "--input-rate=1=2"
        // gives "1=2", which is no number. Without a '=' the value is empty and refused the same
        // way.
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        bool isNumber = false;
        const qint64 value = argument.section(QLatin1Char('='), 1).toLongLong(&isNumber);
        const auto option =
            std::find_if(std::begin(Options), std::end(Options), [&](const Option& o) {
                return name == QLatin1String("--") + QLatin1String(o.name);
            });
        // A number too large for qint64 also fails the conversion. Zero is accepted. One bad
        // argument discards the whole result, including the limits already set.
        if (option == std::end(Options) || !isNumber || value < 0)
            return std::nullopt;
        // When an option is given twice, the later value stays.
        option->set(limits, value);
    }
    return limits;
}
