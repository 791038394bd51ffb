/*
 * Checks the sentence that tells who came and who left between two member lists. A table of list
 * pairs goes through the static comparison, with a fixed user name, and a separate test feeds
 * lists one after another to an object that remembers the last one. A list holds the names seen
 * and a total; a total above the number of names marks a list that was cut, and the comparison
 * then has only numbers to go by.
 */
#include "MemberChanges.h"
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

using List = MemberChanges::List;

// The total equals the number of names, so the comparison may tell people by name.
List Whole(const QStringList& names)
{
    return {names, names.size()};
}

// An empty told means there is nothing to say. QString() compares equal to any empty string, so
// the cases do not tell a null result from an empty one.
struct ChangeCase {
    const char* what;
    List previous;
    List current;
    QString told;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChangeCase.
void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.what;
}

class MemberChangesTest : public ::testing::TestWithParam<ChangeCase> {};

// taro is the user.
TEST_P(MemberChangesTest, WhoCameAndWhoLeftIsOneSentence)
{
    const ChangeCase& c = GetParam();
    EXPECT_EQ(MemberChanges::between(c.previous, c.current, QStringLiteral("taro")), c.told);
}

const QString Suzuki = QStringLiteral("鈴木");
const QString Sato = QStringLiteral("佐藤");
const QString Long = QString(100, QLatin1Char('a'));

// Up to three people are named, while four or five are only counted. With a cut list on either
// side the totals decide: 5 to 6 is one who came, although c gave way to d among the names seen,
// and 4 to 3 is one who left.
INSTANTIATE_TEST_SUITE_P(
    Lists, MemberChangesTest,
    ::testing::Values(
        ChangeCase{"one came", Whole({"taro"}), Whole({"taro", Suzuki}),
                   QStringLiteral("鈴木さんが入室しました")},
        ChangeCase{"one left", Whole({"taro", Suzuki, Sato}), Whole({"taro", Sato}),
                   QStringLiteral("鈴木さんが退室しました")},
        ChangeCase{"as many as are named", Whole({"taro"}), Whole({"taro", Suzuki, Sato, "c"}),
                   QStringLiteral("鈴木さん、佐藤さん、cさんが入室しました")},
        ChangeCase{"more are counted", Whole({"taro"}), Whole({"taro", "a", "b", "c", "d", "e"}),
                   QStringLiteral("5 人が入室しました")},
        ChangeCase{"many left", Whole({"a", "b", "c", "d", "taro"}), Whole({"taro"}),
                   QStringLiteral("4 人が退室しました")},
        ChangeCase{"came and left, when a list in between was missed", Whole({"taro", Suzuki}),
                   Whole({"taro", Sato}),
                   QStringLiteral("佐藤さんが入室しました。鈴木さんが退室しました")},
        ChangeCase{"the same list", Whole({"taro", Suzuki}), Whole({"taro", Suzuki}), QString()},
        ChangeCase{"the same names in another order", Whole({Suzuki, "taro", Sato}),
                   Whole({"taro", Sato, Suzuki}), QString()},
        ChangeCase{"the user's own login after a list that came before it", Whole({Suzuki}),
                   Whole({Suzuki, "taro"}), QString()},
        ChangeCase{"another taro", Whole({"taro"}), Whole({"taro", "taro"}),
                   QStringLiteral("taroさんが入室しました")},
        ChangeCase{"one of two of a name left", Whole({"taro", Suzuki, Suzuki}),
                   Whole({"taro", Suzuki}), QStringLiteral("鈴木さんが退室しました")},
        ChangeCase{
            "a long name is cut, the sentence is not", Whole({"taro"}), Whole({"taro", Long}),
            Long.left(MemberChanges::NameLength - 1) + QStringLiteral("…さんが入室しました")},
        // Beyond a cut the client cannot tell who: the names seen shift as slots empty.
        ChangeCase{"a cut list that grew", List{{"a", "b", "c"}, 5}, List{{"a", "b", "d"}, 6},
                   QStringLiteral("1 人が入室しました")},
        ChangeCase{"a cut list that shrank", List{{"a", "b", "c"}, 6}, List{{"a", "c", "d"}, 5},
                   QStringLiteral("1 人が退室しました")},
        ChangeCase{"a cut list of as many", List{{"a", "b", "c"}, 5}, List{{"a", "b", "d"}, 5},
                   QString()},
        ChangeCase{"a list no longer cut", List{{"a", "b", "c"}, 4}, Whole({"a", "c", "d"}),
                   QStringLiteral("1 人が退室しました")}));

// The first list of a connection is who is there; each connection starts anew.
TEST(MemberChangesSequence, TheFirstListOfEachConnectionIsNoChange)
{
    MemberChanges changes;
    changes.restart(QStringLiteral("taro"));
    EXPECT_EQ(changes.next(Whole({Suzuki, Sato, "taro"})), QString());
    EXPECT_EQ(changes.next(Whole({Suzuki, "taro"})), QStringLiteral("佐藤さんが退室しました"));
    // Without this restart the next list, taro alone, would be told as 鈴木 having left.
    changes.restart(QStringLiteral("taro"));
    EXPECT_EQ(changes.next(Whole({"taro"})), QString());
    EXPECT_EQ(changes.next(Whole({"taro", Sato})), QStringLiteral("佐藤さんが入室しました"));
}

} // namespace
