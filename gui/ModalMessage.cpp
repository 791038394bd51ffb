#include "ModalMessage.h"

#include "ProgramTitle.h"

#include <QMessageBox>

namespace ModalMessage {
namespace {

Interceptor& interceptor()
{
    static Interceptor installed;
    return installed;
}

void run(Kind kind, const QString& text)
{
    if (interceptor()) {
        interceptor()(kind, text);
        return;
    }
    const QMessageBox::Icon icon =
        kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, programTitle(), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

void show(const QString& text)
{
    run(Kind::Message, text);
}

QString errorText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void reportError(const QString& text)
{
    run(Kind::Error, errorText(text));
}

void setInterceptor(Interceptor installed)
{
    interceptor() = std::move(installed);
}

} // namespace ModalMessage
