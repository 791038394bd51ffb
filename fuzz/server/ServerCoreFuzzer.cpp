// The server core driven by a sequence of events on socket pairs; after every step the
// harness checks the core against its model (see ChatHarness.h).
//
// Input, front to back: one byte per event, its value modulo 8 picking it, then its
// details. Every event but accept first takes a byte that picks an open connection.
//   0 accept (8 modulo 16: a narrow connection; 16 modulo 32: an idle one, closed by the
//     login timeout)
//                             1 CONNECT <n % 17 bytes; from n = 240 on, 4 bytes repeated
//                               to (n - 239) * 64 bytes>  2 MSG <n % 65 bytes>
//   3 MSG of (k % 144 + 1) KiB of one byte, written r % 8 + 1 times in a row
//                                                        4 <n % 32 + 1 raw bytes>
//   5 close                   6 reset                    7 slow reader on / off
#include "ChatHarness.h"
#include "OpReader.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// A CONNECT length byte from here on asks for a name of 64 to 1,024 bytes.
constexpr uint8_t LongNames = 0xF0;

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_server_core";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

QByteArray Message(uint8_t event, OpReader& input)
{
    switch (event) {
    case 1: {
        const uint8_t length = input.byte();
        if (length < LongNames)
            return "CONNECT " + input.bytes(length % 17).toByteArray();
        // Four bytes repeated, so that lead bytes meet the cut anywhere.
        const int size = (length - LongNames + 1) * 64;
        return "CONNECT " + input.bytes(4).toByteArray().repeated(size / 4 + 1).left(size);
    }
    case 2:
        return "MSG " + input.bytes(input.byte() % 65).toByteArray();
    case 3: {
        const char fill = char(input.byte());
        return "MSG " + QByteArray((input.byte() % 144 + 1) * 1024, fill);
    }
    default:
        return input.bytes(input.byte() % 32 + 1).toByteArray();
    }
}

void Step(ChatHarness& harness, OpReader& input)
{
    const uint8_t value = input.byte();
    const uint8_t event = value % 8;
    if (event == 0) {
        harness.Accept(value % 16 == 8, value % 32 == 16);
        return;
    }
    if (!harness.HasOpen())
        return;
    const unsigned connection = input.byte();
    switch (event) {
    case 5:
        harness.Close(connection);
        break;
    case 6:
        harness.Reset(connection);
        break;
    case 7:
        harness.ToggleSlow(connection);
        break;
    default:
        if (const QByteArray message = Message(event, input); !message.isEmpty()) {
            const int times = event == 3 ? input.byte() % 8 + 1 : 1;
            for (int time = 0; time < times; ++time)
                harness.Write(connection, message);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureApplication();
    ChatHarness harness;
    OpReader input(data, size);
    while (!input.atEnd())
        Step(harness, input);
    harness.Finish();
    return 0;
}
