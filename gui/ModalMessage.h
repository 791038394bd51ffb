#pragma once

#include <QString>
#include <functional>

// The two boxes the programs show: the modal message (OK button, no icon) and the default
// error report (error icon). Both are captioned with programTitle(), centred on the screen,
// and run a nested event loop, so socket events keep being handled while they are open.
namespace ModalMessage {

enum class Kind { Message, Error };

void show(const QString& text);
void reportError(const QString& text);

// The error report's text: a "." is added when the last character sorts after ".".
QString errorText(const QString& text);

// Tests set this to see the boxes without anyone pressing OK; nothing is shown then.
using Interceptor = std::function<void(Kind kind, const QString& text)>;
void setInterceptor(Interceptor interceptor);

} // namespace ModalMessage
