#include "ProgramTitle.h"
#include "KivoApplication.h"
#include "ModalMessage.h"
#include "Printers.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ProgramTitle, IsFileNameWithoutExtensionRestLowerCase)
{
    EXPECT_EQ(programTitleFor(QStringLiteral("/usr/bin/KivoServ")), QStringLiteral("Kivoserv"));
    EXPECT_EQ(programTitleFor(QStringLiteral("/opt/kivo/Kivo")), QStringLiteral("Kivo"));
    EXPECT_EQ(programTitleFor(QStringLiteral("/tmp/KIVO.bin.exe")), QStringLiteral("Kivo.bin"));
    EXPECT_EQ(programTitleFor(QStringLiteral("/tmp/kivo")), QStringLiteral("kivo"));
}

TEST(ErrorReport, AddsAFullStopAfterCharactersThatSortAfterIt)
{
    EXPECT_EQ(ModalMessage::errorText(QStringLiteral("File access denied")),
              QStringLiteral("File access denied."));
    EXPECT_EQ(ModalMessage::errorText(QStringLiteral("done.")), QStringLiteral("done."));
    EXPECT_EQ(ModalMessage::errorText(QStringLiteral("what!")), QStringLiteral("what!"));
    EXPECT_EQ(ModalMessage::errorText(QStringLiteral("[API 'bind']")),
              QStringLiteral("[API 'bind']."));
    EXPECT_EQ(ModalMessage::errorText(QStringLiteral("エラー。")), QStringLiteral("エラー。."));
    EXPECT_EQ(ModalMessage::errorText(QString()), QString());
}

TEST(ModalMessage, ReachesTheInterceptorWithKind)
{
    QList<std::pair<ModalMessage::Kind, QString>> seen;
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text) {
        seen.append({kind, text});
    });
    ModalMessage::show(QStringLiteral("HELP Nothing"));
    ModalMessage::reportError(QStringLiteral("I/O error 5"));
    ModalMessage::setInterceptor(nullptr);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].first, ModalMessage::Kind::Message);
    EXPECT_EQ(seen[0].second, QStringLiteral("HELP Nothing"));
    EXPECT_EQ(seen[1].first, ModalMessage::Kind::Error);
    EXPECT_EQ(seen[1].second, QStringLiteral("I/O error 5."));
}

class Throwing : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("I/O error 32"); }
};

TEST(DefaultErrorReport, ShowsAnErrorThatEscapesAHandlerAndTheLoopGoesOn)
{
    QStringList errors;
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text) {
        if (kind == ModalMessage::Kind::Error)
            errors.append(text);
    });
    Throwing target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ModalMessage::setInterceptor(nullptr);
    EXPECT_EQ(errors,
              (QStringList{QStringLiteral("I/O error 32."), QStringLiteral("I/O error 32.")}));
}

} // namespace
