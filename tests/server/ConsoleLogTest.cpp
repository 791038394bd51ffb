#include "ConsoleLog.h"
#include "Printers.h"
#include "Waits.h"

#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Sets LC_CTYPE for one test and puts it back.
class Ctype {
public:
    explicit Ctype(const char* locale)
        : m_saved(std::setlocale(LC_CTYPE, nullptr))
    {
        m_set = std::setlocale(LC_CTYPE, locale) != nullptr;
    }
    ~Ctype() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    bool isSet() const { return m_set; }

private:
    std::string m_saved;
    bool m_set = false;
};

const QRegularExpression OmittedNote(QStringLiteral("…（以下 ([\\d,]+) バイト省略）\\n$"));

TEST(ConsoleLog, LineIsStampEventAndUsersSeparatedByTabs)
{
    EXPECT_EQ(ConsoleLog::line(QStringLiteral("2026/12/15 9:05:07"),
                               QStringLiteral("taroさんがログインしました。"),
                               {QStringLiteral("taro"), QStringLiteral("花子")}),
              QStringLiteral("2026/12/15 9:05:07\ttaroさんがログインしました。\ttaro, 花子"));
    EXPECT_EQ(ConsoleLog::line(QStringLiteral("s"), QStringLiteral("コネクション開始"), {}),
              QStringLiteral("s\tコネクション開始\t"));
}

// The locale's character set decides the bytes: UTF-8 as it is, ASCII with "?" for what it
// cannot hold.
TEST(ConsoleLog, WritesInTheLocalesEncoding)
{
    {
        const Ctype utf8("C.UTF-8");
        ASSERT_TRUE(utf8.isSet());
        EXPECT_EQ(ConsoleLog::encode(QStringLiteral("太郎 abc")), QByteArray("太郎 abc"));
    }
    const Ctype ascii("C");
    ASSERT_TRUE(ascii.isSet());
    EXPECT_EQ(ConsoleLog::encode(QStringLiteral("太郎 abc")), QByteArray("?? abc"));
}

struct LengthCase {
    const char* name;
    QString unit; // repeated to make the line
    qsizetype repeats;
    qsizetype unitBytes; // in UTF-8
};

void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << c.name;
}

class LineLengthTest : public ::testing::TestWithParam<LengthCase> {};

// A line of up to 8 KiB with its LF is written whole; a longer one keeps the longest head
// that ends on a character and fits with the note, which counts exactly what was left out.
TEST_P(LineLengthTest, NoLineIsLongerThanEightKibAndACutOneSaysHowMuchItLacks)
{
    const Ctype utf8("C.UTF-8");
    ASSERT_TRUE(utf8.isSet());
    const LengthCase& c = GetParam();
    const QString line = c.unit.repeated(c.repeats);
    const QByteArray whole = line.toUtf8();
    const QByteArray written = ConsoleLog::lineBytes(line);

    ASSERT_LE(written.size(), ConsoleLog::MaxLineBytes);
    ASSERT_TRUE(written.endsWith('\n'));
    if (whole.size() + 1 <= ConsoleLog::MaxLineBytes) {
        EXPECT_EQ(written, whole + '\n');
        return;
    }
    const QString text = QString::fromUtf8(written);
    const QRegularExpressionMatch note = OmittedNote.match(text);
    ASSERT_TRUE(note.hasMatch()) << written.right(80).toStdString();
    const QByteArray head = text.first(note.capturedStart()).toUtf8();
    EXPECT_TRUE(whole.startsWith(head));
    EXPECT_EQ(head.size() % c.unitBytes, 0) << "cut inside a character";
    EXPECT_GT(head.size() + c.unitBytes, ConsoleLog::MaxLineBytes - (written.size() - head.size()))
        << "more could have been kept";
    EXPECT_EQ(note.captured(1).remove(QLatin1Char(',')).toLongLong(), whole.size() - head.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LineLengthTest,
    ::testing::Values(LengthCase{"AsciiWithRoomToSpare", QStringLiteral("a"), 8190, 1},
                      LengthCase{"AsciiExactlyFillingIt", QStringLiteral("a"), 8191, 1},
                      LengthCase{"AsciiOneByteOver", QStringLiteral("a"), 8192, 1},
                      LengthCase{"AsciiFarOver", QStringLiteral("a"), 1000000, 1},
                      LengthCase{"ThreeByteFitting", QStringLiteral("あ"), 2730, 3},
                      LengthCase{"ThreeByteOneOver", QStringLiteral("あ"), 2731, 3},
                      LengthCase{"ThreeByteFarOver", QStringLiteral("あ"), 65000, 3},
                      LengthCase{"FourByteOver", QString::fromUcs4(U"😀", 1), 2048, 4}),
    [](const ::testing::TestParamInfo<LengthCase>& test) { return std::string(test.param.name); });

// In an encoding other than UTF-8 the cut counts that encoding's bytes.
TEST(ConsoleLog, CutsInTheLocalesEncodingToo)
{
    const Ctype ascii("C");
    ASSERT_TRUE(ascii.isSet());
    const QByteArray written = ConsoleLog::lineBytes(QString(20000, QChar(u'あ')));
    ASSERT_LE(written.size(), ConsoleLog::MaxLineBytes);
    // Each character is one "?"; the note starts with "…" made "...".
    const qsizetype head = written.indexOf("...");
    ASSERT_GT(head, ConsoleLog::MaxLineBytes - 40) << written.right(80).toStdString();
    EXPECT_EQ(written.first(head), QByteArray(head, '?'));
    const QString omitted = QLocale(QLocale::Japanese, QLocale::Japan).toString(20000 - head);
    EXPECT_TRUE(written.sliced(head).contains(omitted.toLatin1()))
        << written.sliced(head).toStdString();
}

// Fifteen users with 65,000-byte names, and nobody reads: every line carries all the names,
// yet what is written stays in bounds and the drop count gets through once the reader is back.
TEST(ConsoleLog, LongNamesInAStalledLogStillEndInACountOfTheDroppedLines)
{
    const Ctype utf8("C.UTF-8");
    ASSERT_TRUE(utf8.isSet());
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    QStringList present;
    for (int i = 0; i < 15; ++i)
        present.append(QString::number(i) + QString(65000, QLatin1Char('x')));
    constexpr int Events = 200;
    QByteArray output;
    {
        ConsoleLog log(pipeFds[1]);
        for (int i = 0; i < Events; ++i)
            log.write(QStringLiteral("t"), QStringLiteral("event %1").arg(i), present);
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        const auto drain = [&] {
            char chunk[65536];
            ssize_t got = 0;
            while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
                output.append(chunk, got);
            return output.contains("行を捨てました。");
        };
        // The pipe tells this process no event.
        ASSERT_TRUE(PollUntil(drain, 20000));
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    const QList<QByteArray> lines = output.chopped(1).split('\n');
    qsizetype events = 0;
    quint64 dropped = 0;
    const QRegularExpression count(QStringLiteral("、(\\d+)行を捨てました。"));
    for (const QByteArray& line : lines) {
        EXPECT_LE(line.size() + 1, ConsoleLog::MaxLineBytes);
        const QRegularExpressionMatch match = count.match(QString::fromUtf8(line));
        if (match.hasMatch())
            dropped += match.captured(1).toULongLong();
        else
            ++events;
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(events + qsizetype(dropped), Events);
}

} // namespace
