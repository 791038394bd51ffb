/*
 * Turns a handover record into one flat byte string and back. Encoding appends the header, then
 * each client, then a digest of everything written so far; decoding walks the same fields in the
 * same order through a Reader that remembers its first failure. The two must change together,
 * along with the size constants that the length limits are computed from. Decoding checks total
 * length, magic, version and digest before it reads the remaining fields, and the first check that
 * fails ends it with a reason and no record.
 */
#include "HandoverRecord.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr qsizetype DigestSize = 32;
constexpr qsizetype HeaderSize = sizeof HandoverRecord::Magic + 4 + 2 + 8 + 8 + 4;
// Serial, address, login flag and last message, then the 4-byte length prefixes of name, pending
// output and partial input: 33 bytes for a client whose three strings are empty.
constexpr qsizetype FixedClientSize = 8 + 4 + 1 + 8 + 4 + 4 + 4;

QByteArray digestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Callers name T explicitly because it fixes the width on the wire: put<quint16> of 0x1234 appends
// the bytes 12 34 on any host.
template <typename T> void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void putBytes(QByteArray& out, const QByteArray& bytes)
{
    put<quint32>(out, quint32(bytes.size()));
    out.append(bytes);
}

// Reads forward through the bytes; any read past their end, or past a bound, fails it for
// good, so the caller checks once at the end of a group of reads.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    template <typename T> T get()
    {
        if (!m_ok || m_bytes.size() - m_at < qsizetype(sizeof(T))) {
            m_ok = false;
            return T{};
        }
        const T value = qFromBigEndian<T>(m_bytes.data() + m_at);
        m_at += sizeof(T);
        return value;
    }

    // The length prefix is checked against the caller's bound and the bytes left before anything
    // is copied, so an oversized claim allocates nothing.
    QByteArray bytes(qsizetype most)
    {
        const quint32 size = get<quint32>();
        if (!m_ok || qsizetype(size) > most || m_bytes.size() - m_at < qsizetype(size)) {
            m_ok = false;
            return {};
        }
        const QByteArray value = m_bytes.sliced(m_at, size).toByteArray();
        m_at += size;
        return value;
    }

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

std::optional<HandoverRecord> refuse(QString* why, const QString& reason)
{
    *why = reason;
    return std::nullopt;
}

} // namespace

QByteArray HandoverRecord::encode() const
{
    QByteArray out(Magic, sizeof Magic);
    put<quint32>(out, Version);
    put<quint16>(out, port);
    put<quint64>(out, nextSerial);
    put<quint64>(out, messageClock);
    put<quint32>(out, quint32(clients.size()));
    for (const Client& client : clients) {
        put<quint64>(out, client.serial);
        put<quint32>(out, client.address);
        put<quint8>(out, client.loggedIn ? 1 : 0);
        put<quint64>(out, client.lastMessage);
        putBytes(out, client.name);
        putBytes(out, client.pendingOutput);
        putBytes(out, client.partialInput);
    }
    // The digest is computed before append changes the buffer, so it covers magic through last
    // client and not itself.
    out.append(digestOf(out));
    return out;
}

qsizetype HandoverRecord::longest(const Bounds& bounds)
{
    // With 2 clients, name 10, partial input 20, pending output 100 each and 150 together: 34 + 2
    // * (33 + 30) + min(150, 200) + 32 = 342 bytes.
    return HeaderSize + bounds.clients * (FixedClientSize + bounds.name + bounds.partialInput) +
           std::min(bounds.pendingTotal, bounds.clients * bounds.pendingOutput) + DigestSize;
}

std::optional<HandoverRecord> HandoverRecord::decode(QByteArrayView bytes, const Bounds& bounds,
                                                     QString* why)
{
    // The lower limit also ensures that the magic comparison and the cut before the digest stay
    // inside the bytes.
    if (bytes.size() < HeaderSize + DigestSize || bytes.size() > longest(bounds))
        return refuse(why, QStringLiteral("size %1 out of bounds").arg(bytes.size()));
    if (std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return refuse(why, QStringLiteral("not a table record"));
    const QByteArrayView body = bytes.first(bytes.size() - DigestSize);
    Reader reader(body.sliced(sizeof Magic));
    const quint32 version = reader.get<quint32>();
    // Tested ahead of the digest, so a record of another version is reported as that, whatever its
    // layout after this field.
    if (version != Version)
        return refuse(why, QStringLiteral("version %1, not %2").arg(version).arg(Version));
    if (digestOf(body) != bytes.last(DigestSize))
        return refuse(why, QStringLiteral("checksum mismatch"));

    HandoverRecord record;
    record.port = reader.get<quint16>();
    record.nextSerial = reader.get<quint64>();
    record.messageClock = reader.get<quint64>();
    const quint32 count = reader.get<quint32>();
    if (!reader.ok() || record.nextSerial > MostSerials || record.messageClock > MostSerials)
        return refuse(why, QStringLiteral("serial or message clock out of bounds"));
    if (count > quint32(bounds.clients))
        return refuse(why, QStringLiteral("%1 clients out of bounds").arg(count));
    quint64 lastSerial = 0;
    qsizetype pendingTotal = 0;
    for (quint32 i = 0; i < count; ++i) {
        Client client;
        client.serial = reader.get<quint64>();
        client.address = reader.get<quint32>();
        const quint8 loggedIn = reader.get<quint8>();
        client.lastMessage = reader.get<quint64>();
        client.name = reader.bytes(bounds.name);
        client.pendingOutput = reader.bytes(bounds.pendingOutput);
        client.partialInput = reader.bytes(bounds.partialInput);
        if (!reader.ok())
            return refuse(why, QStringLiteral("client %1 cut short or out of bounds").arg(i));
        if (loggedIn > 1 || (loggedIn == 0 && !client.name.isEmpty()))
            return refuse(why, QStringLiteral("client %1 has no valid login").arg(i));
        // Starting from 0, this refuses serial 0, duplicates and descending order: after 5,
        // another 5 or a 4 fails, as does any serial not below nextSerial.
        if (client.serial <= lastSerial || client.serial >= record.nextSerial)
            return refuse(why, QStringLiteral("client %1 out of serial order").arg(i));
        if (client.lastMessage > record.messageClock)
            return refuse(why, QStringLiteral("client %1 after the message clock").arg(i));
        pendingTotal += client.pendingOutput.size();
        if (pendingTotal > bounds.pendingTotal)
            return refuse(why, QStringLiteral("pending output out of bounds at client %1").arg(i));
        client.loggedIn = loggedIn == 1;
        lastSerial = client.serial;
        record.clients.push_back(std::move(client));
    }
    // The body ends where the digest begins, so a count lower than the clients present leaves
    // bytes over and is refused.
    if (!reader.atEnd())
        return refuse(why, QStringLiteral("bytes after the last client"));
    return record;
}
