#pragma once

#include <QString>
#include <functional>

class QWidget;

// The two boxes the programs show: the modal message (OK button, no icon) and the default
// error report (error icon). Both are captioned with programTitle() and run a nested event
// loop, so socket events keep being handled while they are open. Each box belongs to the
// window it concerns: transient for it, centred over it and raised with it, so that no
// compositor can put it somewhere else. A null parent, when there is no window yet, centres
// the box on the screen.
namespace ModalMessage {

enum class Kind { Message, Error };

void show(QWidget* parent, const QString& text);
void reportError(QWidget* parent, const QString& text);

// The error report's text: a "." is added when the last character sorts after ".".
QString errorText(const QString& text);

// Tests set this to see the boxes without anyone pressing OK; nothing is shown then.
using Interceptor = std::function<void(Kind kind, const QString& text, QWidget* parent)>;
void setInterceptor(Interceptor interceptor);

} // namespace ModalMessage
