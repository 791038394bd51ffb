// Any bytes as the body of a table record, signed so that the checksum holds: decode either
// refuses them with a reason or yields a record within the bounds that encodes back to
// exactly those bytes.
#include "FuzzCheck.h"
#include "HandoverRecord.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HandoverRecord::Bounds bounds{4, 16, 64, 64, 128};
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Most inputs get the magic, so that the fuzzer spends its time past it.
    if (!bytes.startsWith('!'))
        bytes.prepend(HandoverRecord::Magic, sizeof HandoverRecord::Magic);
    bytes.append(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    QString why;
    const auto record = HandoverRecord::decode(bytes, bounds, &why);
    Require(record.has_value() != !why.isEmpty(), "a refusal, and only a refusal, has a reason");
    if (!record)
        return 0;
    Require(record->clients.size() <= size_t(bounds.clients), "at most the bounded clients");
    quint64 last = 0;
    for (const HandoverRecord::Client& client : record->clients) {
        Require(client.serial > last && client.serial < record->nextSerial, "serials in order");
        Require(client.name.size() <= bounds.name, "names bounded");
        Require(client.pendingOutput.size() <= bounds.pendingOutput, "output bounded");
        Require(client.partialInput.size() <= bounds.partialInput, "input bounded");
        last = client.serial;
    }
    Require(record->encode() == bytes, "a record read is the record written");
    return 0;
}
