#include "JapaneseFont.h"
#include "Printers.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <memory>

// The tests run under the programs' own application object, so what it sets up is tested
// here as the programs get it.
namespace {

TEST(QtTexts, AreJapaneseWhateverTheLocale)
{
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Save As"),
              QStringLiteral("名前を付けて保存"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"),
              QStringLiteral("ファイル名(&N):"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("はい(&Y)"));

    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            items.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    EXPECT_EQ(items, (QStringList{"元に戻す(&U)", "やり直す(&R)", "切り取り(&T)", "コピー(&C)",
                                  "貼り付け(&P)", "削除", "すべてを選択"}));
}

// Menus, message boxes and the save dialog take the windows' font, and that font is a
// proportional one: a monospaced fallback would space the kana out.
TEST(ApplicationFont, IsTheProportionalJapaneseFontEverywhere)
{
    const QFont uiFont = japaneseUiFont();
    const QFontMetricsF metrics(uiFont);
    const QString family = QFontInfo(uiFont).family();
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("ッ")),
              metrics.horizontalAdvance(QStringLiteral("ア")))
        << family.toStdString();
    EXPECT_LT(metrics.horizontalAdvance(QLatin1Char('i')),
              metrics.horizontalAdvance(QLatin1Char('W')))
        << family.toStdString();

    QMenuBar menuBar;
    QMenu menu;
    QMessageBox box;
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    for (const QWidget* widget :
         std::initializer_list<const QWidget*>{&menuBar, &menu, &box, &dialog}) {
        const QFontInfo resolved(widget->font());
        EXPECT_EQ(resolved.family(), family) << widget->metaObject()->className();
        EXPECT_EQ(resolved.pixelSize(), 12) << widget->metaObject()->className();
    }
}

} // namespace
