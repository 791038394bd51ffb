#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Who came and who left between successive member lists of one connection, as one sentence a
// screen reader says: "鈴木さん、佐藤さんが入室しました". The first list of a connection is
// what is there, no change. A name that is there twice counts twice; one of the names is the
// user's own, which is never told. A list the client cut (fewer names than it counts) does not
// say who is beyond the cut, so around one only how many came or left is told.
class MemberChanges {
public:
    struct List {
        QStringList names;   // as ShownText shows them
        qsizetype count = 0; // how many the list named in all; more than names when cut
    };

    // A new connection begins: its first list is no change.
    void restart(const QString& ownName);
    // What changed since the list before; empty for the first list and when nothing changed.
    QString next(const List& current);

    static QString between(const List& previous, const List& current, const QString& ownName);

    // More names than this are told as their number.
    static constexpr qsizetype MaxNamed = 3;
    // Each name cut to this many characters, so that the sentence's end is heard.
    static constexpr qsizetype NameLength = 64;

private:
    QString m_ownName;
    std::optional<List> m_previous;
};
