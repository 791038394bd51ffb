// Any bytes as the settings file: GetUserFile always yields both values, each the CP932
// decoding of its line with every CR dropped and cut to MaxLineBytes between characters, and
// nothing after the second LF matters.
#include "Cp932.h"
#include "FuzzCheck.h"
#include "UserFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Lines 1 and 2 by the file's rules: a line ends at LF or at the end, CRs are dropped.
std::array<QByteArray, 2> FirstTwoLines(QByteArrayView bytes)
{
    std::array<QByteArray, 2> lines;
    size_t line = 0;
    for (const char byte : bytes) {
        if (byte == '\n' && ++line == lines.size())
            break;
        if (byte != '\n' && byte != '\r')
            lines[line].append(byte);
    }
    for (QByteArray& text : lines) {
        // The longest head within the bound that does not end inside a double-byte character.
        qsizetype head = 0;
        while (head < text.size()) {
            const qsizetype next = head + (Cp932::isDoubleByteAt(text, head) ? 2 : 1);
            if (next > UserFile::MaxLineBytes)
                break;
            head = next;
        }
        text.truncate(head);
    }
    return lines;
}

// An in-memory file holding the bytes, named by a path as GetUserFile wants one.
class MemoryFile {
public:
    explicit MemoryFile(QByteArrayView bytes)
        : m_fd(memfd_create("KivoUser.ini", MFD_CLOEXEC))
    {
        Require(m_fd >= 0, "an in-memory file can be made");
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t got =
                ::write(m_fd, bytes.data() + written, size_t(bytes.size() - written));
            Require(got > 0, "the in-memory file takes the bytes");
            written += got;
        }
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_fd); }

private:
    int m_fd;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const MemoryFile file(bytes);

    QString address = QStringLiteral("unread address");
    QString userID = QStringLiteral("unread user ID");
    QString error;
    UserFile::GetUserFile(file.path(), address, userID, &error);

    const std::array<QByteArray, 2> lines = FirstTwoLines(bytes);
    Require(error.isEmpty(), "a readable file reports no error");
    Require(address == Cp932::toUnicode(lines[0]), "the address is line 1 without CRs");
    Require(userID == Cp932::toUnicode(lines[1]), "the user ID is line 2 without CRs");
    return 0;
}
