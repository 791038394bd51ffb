#include "ConsoleLog.h"

#include "TimeStamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// How long the exit waits for a reader that takes no more lines.
constexpr std::chrono::seconds ExitPatience(1);

// 0 once every byte is out, else the errno that stopped the write.
int writeWhole(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written >= 0) {
            done += written;
        } else if (errno == EAGAIN) {
            // Someone else made the shared file description non-blocking; wait as we would.
            pollfd entry{fd, POLLOUT, 0};
            ::poll(&entry, 1, -1);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

QString omittedNote(qsizetype bytes)
{
    const QString count = QLocale(QLocale::Japanese, QLocale::Japan).toString(qlonglong(bytes));
    return QStringLiteral("…（以下 %1 バイト省略）").arg(count);
}

bool isUtf8Locale()
{
    return QByteArrayView(nl_langinfo(CODESET)) == "UTF-8";
}

// The longest head of UTF-8 bytes, at most maxBytes long, that ends on a character boundary.
QByteArray utf8Head(const QByteArray& bytes, qsizetype maxBytes)
{
    qsizetype length = std::min(bytes.size(), maxBytes);
    while (length > 0 && length < bytes.size() && (uchar(bytes[length]) & 0xC0) == 0x80)
        --length;
    return bytes.first(length);
}

// A head of the text in whole characters whose encoding takes at most maxBytes.
QByteArray encodedHead(const QString& text, qsizetype maxBytes)
{
    // Every character takes at least one byte.
    qsizetype characters = std::min(text.size(), maxBytes);
    for (;;) {
        if (characters > 0 && characters < text.size() && text[characters - 1].isHighSurrogate())
            --characters;
        const QByteArray bytes = ConsoleLog::encode(text.first(characters));
        if (bytes.size() <= maxBytes || characters == 0)
            return bytes;
        characters = std::min(characters - 1, characters * maxBytes / bytes.size());
    }
}

} // namespace

// Everything the event loop's thread and the writer thread share, under one mutex.
struct ConsoleLog::Queue {
    struct Entry {
        QByteArray bytes;
        quint64 reportsDropped = 0; // a count line: the drops it tells of
    };

    explicit Queue(int outFd)
        : fd(outFd)
        , drainedFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~Queue()
    {
        if (drainedFd >= 0)
            ::close(drainedFd);
    }

    void run();
    void signalDrained() const
    {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(drainedFd, &one, sizeof one);
    }

    const int fd;
    const int drainedFd; // readable once the queue ran empty with drops untold
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    qsizetype bytes = 0; // queued, the line being written included
    quint64 dropped = 0;
    quint64 handled = 0; // lines the writer is done with, for the exit's patience
    bool gone = false;   // the reader went away: nothing is written any more
    bool stopping = false;
    bool finished = false;
};

// The writer thread: one line at a time, each written whole before the next.
void ConsoleLog::Queue::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !entries.empty() || stopping; });
        if (entries.empty())
            break;
        const Entry entry = entries.front();
        lock.unlock();
        const int error = writeWhole(fd, entry.bytes);
        lock.lock();
        entries.pop_front();
        bytes -= entry.bytes.size();
        ++handled;
        if (error == EPIPE) {
            gone = true;
            entries.clear();
            bytes = 0;
        } else if (error != 0) {
            dropped += std::max<quint64>(entry.reportsDropped, 1);
        } else if (entries.empty() && dropped > 0) {
            signalDrained();
        }
        changed.notify_all();
    }
    finished = true;
    changed.notify_all();
}

ConsoleLog::ConsoleLog(int fd, QObject* parent)
    : QObject(parent)
    , m_queue(std::make_shared<Queue>(fd))
{
    // A writer thread rather than O_NONBLOCK on fd: that flag would change the file
    // description we share with the shell or terminal that started us, and outlive a kill.
    // It takes no signals: SIGPIPE turns into EPIPE, termination stays with the event loop.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    m_writer = std::thread([queue = m_queue] { queue->run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (m_queue->drainedFd >= 0) {
        m_drainedNotifier = new QSocketNotifier(m_queue->drainedFd, QSocketNotifier::Read, this);
        connect(m_drainedNotifier, &QSocketNotifier::activated, this, [this] {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t ignored =
                ::read(m_queue->drainedFd, &count, sizeof count);
            reportDropped();
        });
    }
}

ConsoleLog::~ConsoleLog()
{
    std::unique_lock lock(m_queue->mutex);
    m_queue->stopping = true;
    m_queue->changed.notify_all();
    // Queued lines still go out while the reader takes them; one that takes nothing holds the
    // exit up for ExitPatience, and the blocked writer then ends with the process.
    while (!m_queue->finished) {
        const quint64 handled = m_queue->handled;
        m_queue->changed.wait_for(lock, ExitPatience,
                                  [&] { return m_queue->finished || m_queue->handled != handled; });
        if (m_queue->handled == handled)
            break;
    }
    const bool finished = m_queue->finished;
    lock.unlock();
    if (finished)
        m_writer.join();
    else
        m_writer.detach();
}

QString ConsoleLog::line(const QString& timeStamp, const QString& event, const QStringList& present)
{
    return timeStamp + QLatin1Char('\t') + event + QLatin1Char('\t') +
           present.join(QStringLiteral(", "));
}

QString ConsoleLog::droppedEvent(quint64 lines)
{
    return QStringLiteral("ログを書き出せなかったため、%1行を捨てました。").arg(lines);
}

void ConsoleLog::write(const QString& timeStamp, const QString& event, const QStringList& present)
{
    m_present = present;
    reportDropped();
    enqueue(lineBytes(line(timeStamp, event, present)));
}

QByteArray ConsoleLog::lineBytes(const QString& line, qsizetype maxBytes)
{
    const QByteArray whole = encode(line);
    if (whole.size() < maxBytes)
        return whole + '\n';
    // Room for a note of the most digits first; a shorter count then leaves room for more.
    QByteArray head;
    QByteArray note = encode(omittedNote(whole.size()));
    for (;;) {
        const qsizetype room = std::max<qsizetype>(0, maxBytes - 1 - note.size());
        head = isUtf8Locale() ? utf8Head(whole, room) : encodedHead(line, room);
        const QByteArray shorter = encode(omittedNote(whole.size() - head.size()));
        if (shorter.size() >= note.size())
            break;
        note = shorter;
    }
    return head + encode(omittedNote(whole.size() - head.size())) + '\n';
}

void ConsoleLog::enqueue(const QByteArray& bytes)
{
    const std::lock_guard lock(m_queue->mutex);
    if (m_queue->gone)
        return;
    if (m_queue->bytes + bytes.size() > QueueLimit) {
        ++m_queue->dropped;
        return;
    }
    m_queue->entries.push_back({bytes, 0});
    m_queue->bytes += bytes.size();
    m_queue->changed.notify_all();
}

// Tells of the lines dropped so far, in their place, once the queue has room for the news.
void ConsoleLog::reportDropped()
{
    quint64 lines = 0;
    {
        const std::lock_guard lock(m_queue->mutex);
        if (m_queue->gone || m_queue->dropped == 0)
            return;
        lines = m_queue->dropped;
    }
    const QByteArray bytes = lineBytes(
        line(TimeStamp::format(QDateTime::currentDateTime()), droppedEvent(lines), m_present));
    const std::lock_guard lock(m_queue->mutex);
    if (m_queue->gone || m_queue->bytes + bytes.size() > QueueLimit)
        return;
    m_queue->entries.push_back({bytes, lines});
    m_queue->bytes += bytes.size();
    m_queue->dropped -= lines;
    m_queue->changed.notify_all();
}

QByteArray ConsoleLog::encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const QByteArray codeset(nl_langinfo(CODESET));
    if (codeset == "UTF-8")
        return utf8;
    const iconv_t converter = iconv_open((codeset + "//TRANSLIT").constData(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return utf8;
    QByteArray out(utf8.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(utf8.constData());
    size_t inLeft = size_t(utf8.size());
    char* outPtr = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) != size_t(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // A character the encoding lacks even by transliteration.
        do {
            ++in;
            --inLeft;
        } while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
        if (outLeft > 0) {
            *outPtr++ = '?';
            --outLeft;
        }
    }
    iconv_close(converter);
    out.truncate(outPtr - out.data());
    return out;
}
