#include "ModalMessage.h"

#include "ProgramTitle.h"

#include <QMessageBox>
#include <QWidget>

namespace ModalMessage {
namespace {

Interceptor& interceptor()
{
    static Interceptor installed;
    return installed;
}

// The box's parent is the whole window: Qt then centres the box over it and makes it
// transient for it.
void run(Kind kind, QWidget* parent, const QString& text)
{
    QWidget* window = parent ? parent->window() : nullptr;
    if (interceptor()) {
        interceptor()(kind, text, window);
        return;
    }
    const QMessageBox::Icon icon =
        kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, programTitle(), text, QMessageBox::Ok, window);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void show(QWidget* parent, const QString& text)
{
    run(Kind::Message, parent, text);
}

QString errorText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void reportError(QWidget* parent, const QString& text)
{
    run(Kind::Error, parent, errorText(text));
}

void setInterceptor(Interceptor installed)
{
    interceptor() = std::move(installed);
}

} // namespace ModalMessage
