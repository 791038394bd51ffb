// The chat server without a display: listens on the chat port at once, relays exactly as
// KivoServ does, and writes its log to standard output.
#include "ConsoleLog.h"
#include "ConsoleServer.h"
#include "Protocol.h"

#include <QString>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

constexpr char Version[] = KIVO_VERSION;

const QString JapaneseUsage =
    QStringLiteral("使い方: kivoservd [--help | --version]\n"
                   "ウィンドウを持たない Kivo チャットサーバーです。すべての IPv4 アドレスの\n"
                   "TCP ポート %1 で待ち受け、チャット行をすべてのクライアントに中継し、\n"
                   "イベントごとに 1 行を標準出力に書き出します（タイムスタンプ、イベント、\n"
                   "参加中のユーザーをタブで区切ります）。SIGINT または SIGTERM を受け取ると、\n"
                   "すべての接続を閉じて終了します。systemd の下では、SIGTERM で接続を\n"
                   "ファイル記述子ストアに預け、次に起動したサーバーが引き継ぎます。\n"
                   "SIGHUP を受け取ると、接続中のユーザーをログに書きます。\n"
                   "Avahi デーモンが使えるときは、待ち受けている間 LAN に自分を公開します。\n");
const QString EnglishUsage =
    QStringLiteral("Usage: kivoservd [--help | --version]\n"
                   "The Kivo chat server without a window. Listens on TCP port %1 on every\n"
                   "IPv4 address, relays chat lines to every client, and writes one line per\n"
                   "event to standard output: time stamp, event, users present, separated by\n"
                   "tabs. SIGINT or SIGTERM closes every connection and ends it; under systemd,\n"
                   "SIGTERM leaves the connections in the file descriptor store for the next\n"
                   "start to take over. SIGHUP writes the users present to the log. While it\n"
                   "listens, it announces itself on the LAN through Avahi when available.\n");

// The usage text as printed: in Japanese when the locale's messages are Japanese (as
// setlocale() resolves LC_ALL, LC_MESSAGES and LANG) and the terminal's encoding can show
// it, else in English. A locale that is not installed counts as none, as for the system's
// own programs.
QByteArray usageBytes()
{
    std::setlocale(LC_CTYPE, "");
    const char* messages = std::setlocale(LC_MESSAGES, "");
    if (messages != nullptr && std::strncmp(messages, "ja", 2) == 0) {
        // The text has no "?" of its own: one in the bytes is a character the encoding lacks.
        const QByteArray japanese = ConsoleLog::encode(JapaneseUsage.arg(Protocol::Port));
        if (!japanese.contains('?'))
            return japanese;
    }
    return EnglishUsage.arg(Protocol::Port).toLatin1();
}

void printUsage(std::FILE* out)
{
    std::fputs(usageBytes().constData(), out);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kivoservd %s\n", Version);
            return 0;
        }
        std::fprintf(stderr, "kivoservd: unknown option '%s'\n", argv[i]);
        printUsage(stderr);
        return 2;
    }
    return ConsoleServer::run(argc, argv, ServerLimits{});
}
