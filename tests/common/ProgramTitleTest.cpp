/*
 * Checks the program's title, the wording of error reports, and the way from a message or an
 * escaped exception to the box on screen. Most of this is watched through an interceptor that
 * receives kind, text and parent in place of a box; the last test opens the real box and looks at
 * it from a timer. The interceptor is shared by the whole process and refers to a test's locals,
 * so it must not outlive them.
 */
#include "ProgramTitle.h"
#include "KivoApplication.h"
#include "ModalMessage.h"
#include "Printers.h"
#include "Waits.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <stdexcept>

namespace {

// Only the last extension is dropped: KIVO.bin.exe becomes Kivo.bin. The first letter keeps its
// case, so kivo stays kivo.
TEST(ProgramTitle, IsFileNameWithoutExtensionRestLowerCase)
{
    EXPECT_EQ(programTitleFor(QStringLiteral("/usr/bin/KivoServ")), QStringLiteral("Kivoserv"));
    EXPECT_EQ(programTitleFor(QStringLiteral("/opt/kivo/Kivo")), QStringLiteral("Kivo"));
    EXPECT_EQ(programTitleFor(QStringLiteral("/tmp/KIVO.bin.exe")), QStringLiteral("Kivo.bin"));
    EXPECT_EQ(programTitleFor(QStringLiteral("/tmp/kivo")), QStringLiteral("kivo"));
}

// The last character is compared with the full stop by its code, not recognised as punctuation.
// "!" (0x21) sorts before "." (0x2E) and gets nothing, while "]" and even the Japanese "。" sort
// after it and get one. Empty text stays empty.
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
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text, QWidget*) {
        seen.append({kind, text});
    });
    ModalMessage::show(nullptr, QStringLiteral("HELP Nothing"));
    ModalMessage::reportError(nullptr, QStringLiteral("I/O error 5"));
    // Taken off before the assertions, since a failing ASSERT returns at once while the
    // interceptor still refers to seen.
    ModalMessage::setInterceptor(nullptr);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].first, ModalMessage::Kind::Message);
    EXPECT_EQ(seen[0].second, QStringLiteral("HELP Nothing"));
    EXPECT_EQ(seen[1].first, ModalMessage::Kind::Error);
    // reportError sends its text through the full-stop rule; show, above, passes it on unchanged.
    EXPECT_EQ(seen[1].second, QStringLiteral("I/O error 5."));
}

class Throwing : public QObject {
public:
    // Throws for whatever event it is sent, without looking at the type.
    bool event(QEvent*) override { throw std::runtime_error("I/O error 32"); }
};

TEST(DefaultErrorReport, ShowsAnErrorThatEscapesAHandlerAndTheLoopGoesOn)
{
    QStringList errors;
    ModalMessage::setInterceptor([&](ModalMessage::Kind kind, const QString& text, QWidget*) {
        if (kind == ModalMessage::Kind::Error)
            errors.append(text);
    });
    Throwing target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // The second event shows that delivery goes on after the first exception. The queue owns
    // posted events and deletes them.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ModalMessage::setInterceptor(nullptr);
    EXPECT_EQ(errors,
              (QStringList{QStringLiteral("I/O error 32."), QStringLiteral("I/O error 32.")}));
}

class ThrowingWidget : public QWidget {
public:
    using QWidget::QWidget;
    bool event(QEvent* event) override
    {
        // Throws only for the event the test posts; the widget's ordinary events still reach
        // QWidget.
        if (event->type() == QEvent::User)
            throw std::runtime_error("I/O error 5");
        return QWidget::event(event);
    }
};

// The report belongs to the window whose event failed, else to the active window, and to
// none before any window is up.
TEST(DefaultErrorReport, BelongsToTheWindowConcerned)
{
    QList<QWidget*> parents;
    ModalMessage::setInterceptor(
        [&](ModalMessage::Kind, const QString&, QWidget* parent) { parents.append(parent); });
    Throwing plain;
    // No window is up yet and the target is not a widget, so this report has no parent.
    QCoreApplication::postEvent(&plain, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    QWidget window;
    // Its window is never shown and so never active, which means that &window among the parents
    // can only come from the failing widget itself. The window owns and deletes it.
    auto* inner = new ThrowingWidget(&window);
    QWidget active;
    active.show();
    active.activateWindow();
    ASSERT_TRUE(WaitActive(active));
    QCoreApplication::postEvent(inner, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&plain, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ModalMessage::setInterceptor(nullptr);
    // In order of posting: nullptr with no window up, the failing widget's own window although
    // another one is active, then the active window for the plain object.
    EXPECT_EQ(parents, (QList<QWidget*>{nullptr, &window, &active}));
}

// The box itself, as a person sees it: over the window of the widget given, transient for
// it, captioned with the program's title.
TEST(ModalMessage, ShowsTheBoxCentredOverItsWindow)
{
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    // A child is handed to show(), so the box has to find the window by itself.
    auto* inner = new QWidget(&window);
    window.show();
    ASSERT_TRUE(WaitExposed(window));
    QMessageBox* seen = nullptr;
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    QString title;
    QRect geometry;
    // Looks for the box once its own event loop runs, then closes it.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer may fire before the box is up; it then simply tries again.
        if (!seen)
            return;
        look.stop();
        // Copied while the box is open, because accept() ends it; afterwards seen is only compared
        // with nullptr.
        parent = seen->parentWidget();
        transientParent = seen->windowHandle()->transientParent();
        title = seen->windowTitle();
        geometry = seen->geometry();
        seen->accept();
    });
    // Started first, because show() does not return until the box is closed; the timer fires
    // inside the box's own loop.
    look.start(0);
    ModalMessage::show(inner, QStringLiteral("HELP Nothing"));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(transientParent, window.windowHandle());
    EXPECT_EQ(title, programTitle());
    // QRect::center() rounds to whole pixels: x from 100 to 499 gives 299. The tolerance of 2
    // absorbs such rounding in both rectangles.
    EXPECT_NEAR(geometry.center().x(), window.geometry().center().x(), 2);
    EXPECT_NEAR(geometry.center().y(), window.geometry().center().y(), 2);
}

} // namespace
