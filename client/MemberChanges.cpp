/*
 * Compares two member lists as counted names and words the difference in Japanese, arrivals before
 * departures. next() remembers the latest list and hands it with the new one to between(), which
 * works from its arguments alone. Each restart() clears that memory, so the following next()
 * returns an empty string.
 */
#include "MemberChanges.h"

#include "VisibleText.h"

#include <QHash>

namespace {

const QString Came = QStringLiteral("入室");
const QString Left = QStringLiteral("退室");

bool isCut(const MemberChanges::List& list)
{
    return list.names.size() < list.count;
}

// The names of `from` that `other` lacks, in from's order; a name is matched as often as
// other has it.
QStringList lacking(const QStringList& from, const QStringList& other)
{
    QHash<QString, qsizetype> unmatched;
    for (const QString& name : other)
        ++unmatched[name];
    QStringList lacks;
    for (const QString& name : from) {
        // operator[] inserts 0 for a name `other` lacks. From A, A, B against A, the first A uses
        // up the match, so A, B remain.
        qsizetype& left = unmatched[name];
        if (left > 0)
            --left;
        else
            lacks.append(name);
    }
    return lacks;
}

QString howMany(qsizetype count, const QString& what)
{
    return QStringLiteral("%1 人が%2しました").arg(QString::number(count), what);
}

QString whoDid(const QStringList& names, const QString& what)
{
    if (names.isEmpty())
        return QString();
    if (names.size() > MemberChanges::MaxNamed)
        return howMany(names.size(), what);
    QStringList called;
    for (const QString& name : names)
        called.append(VisibleText::shortened(name, MemberChanges::NameLength));
    return QStringLiteral("%1さんが%2しました").arg(called.join(QStringLiteral("さん、")), what);
}

QStringList othersIn(QStringList names, const QString& ownName)
{
    // Takes out one entry only, so another member of the same name is still told.
    names.removeOne(ownName);
    return names;
}

} // namespace

void MemberChanges::restart(const QString& ownName)
{
    m_ownName = ownName;
    m_previous.reset();
}

QString MemberChanges::next(const List& current)
{
    const QString told = m_previous ? between(*m_previous, current, m_ownName) : QString();
    m_previous = current;
    return told;
}

QString MemberChanges::between(const List& previous, const List& current, const QString& ownName)
{
    if (isCut(previous) || isCut(current)) {
        // The net change: 5 arrivals and 3 departures are told as 2 arrivals.
        const qsizetype change = current.count - previous.count;
        if (change == 0)
            return QString();
        return change > 0 ? howMany(change, Came) : howMany(-change, Left);
    }
    const QStringList before = othersIn(previous.names, ownName);
    const QStringList now = othersIn(current.names, ownName);
    QStringList told{whoDid(lacking(now, before), Came), whoDid(lacking(before, now), Left)};
    // whoDid() gives an empty string when nobody moved; joined in, it would leave a stray "。".
    told.removeAll(QString());
    return told.join(QStringLiteral("。"));
}
