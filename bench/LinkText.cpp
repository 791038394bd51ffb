/*
 * Builds repeatable CP932 test text of a set size out of a fixed list of phrases. paste() and
 * line() both write their own label and let fill() pad up to an offset, and segmentStarts() works
 * out offsets that paste() can take as its forgeries.
 */
#include "LinkText.h"

#include "Cp932.h"

#include <QString>

namespace {

// Room a paste keeps at each end for its name.
constexpr qsizetype EndRoom = 32;

const QList<QByteArray>& phrases()
{
    static const QList<QByteArray> encoded = [] {
        const char* const texts[] = {
            "会議の議事録を貼り付けます。",   "the quick brown fox, item 42; ",
            "表示・予定・能力・ソフト（十）", "ｶﾀｶﾅのﾒﾓ ",
            "東京都千代田区一丁目 ",          "lorem ipsum dolor sit amet ",
            "「確認しました」と返事。",       "～全角記号￥＄＆＠～ ",
        };
        QList<QByteArray> out;
        for (const char* text : texts)
            out.append(Cp932::fromUnicode(QString::fromUtf8(text)));
        return out;
    }();
    return encoded;
}

// Appends phrases until `out` reaches `end`, then ASCII to land on it exactly.
void fill(QByteArray& out, qsizetype end, int seed)
{
    const QList<QByteArray>& all = phrases();
    int next = seed;
    while (out.size() < end) {
        // The seed picks the first phrase. With eight phrases, ids 1 and 9 start alike, so the
        // label is what tells their texts apart.
        const QByteArray& phrase = all[next++ % all.size()];
        // A phrase goes in whole or not at all, which keeps double-byte characters intact. The
        // dots below make up the difference.
        if (out.size() + phrase.size() > end)
            break;
        out.append(phrase);
    }
    while (out.size() < end)
        out.append('.');
}

} // namespace

namespace LinkText {

QByteArray forgedLogout()
{
    return Cp932::fromUnicode(QStringLiteral(u"OUT にせもの,"));
}

QByteArray paste(int id, qsizetype bytes, const QList<qsizetype>& forgeries)
{
    const QByteArray head = QByteArray("[paste ") + QByteArray::number(id) + "] ";
    const QByteArray tail = QByteArray(" [end of paste ") + QByteArray::number(id) + "]";
    const QByteArray logout = forgedLogout();
    QByteArray out = head;
    out.reserve(bytes);
    for (const qsizetype at : forgeries) {
        fill(out, at, id);
        out.append(logout);
    }
    // fill() never shortens, so a size too small for the labels and forgeries would give a longer
    // result.
    fill(out, bytes - tail.size(), id);
    out.append(tail);
    return out;
}

QByteArray line(int id, qsizetype bytes)
{
    QByteArray out = Cp932::fromUnicode(QStringLiteral(u"行")) + QByteArray::number(id) + ": ";
    fill(out, bytes, id);
    return out;
}

QList<qsizetype> segmentStarts(int segment, qsizetype headerBytes, qsizetype pasteBytes)
{
    QList<qsizetype> starts;
    const qsizetype room = forgedLogout().size();
    // With a segment of 1448, a 13-byte header and 4344 paste bytes, the offsets are 1435 and
    // 2883. The next, 4331, leaves no room for the 13-byte logout and the end label.
    for (qsizetype at = segment - headerBytes; at + room + EndRoom <= pasteBytes; at += segment) {
        if (at >= EndRoom)
            starts.append(at);
    }
    return starts;
}

} // namespace LinkText
