/*
 * Keeps a one-pixel, unfocusable child widget hidden until there is a line to announce.
 */
#include "ArrivalNotice.h"

#include "AccessibleRole.h"

ArrivalNotice::ArrivalNotice(QWidget& window)
    : QWidget(&window)
{
    setAccessibleRole(staticMetaObject, QAccessible::Notification);
    setObjectName(QStringLiteral("arrivalNotice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
}

void ArrivalNotice::announce(const QString& line)
{
    // Showing a widget that is already visible changes nothing, so it is hidden first and renamed
    // before it reappears.
    hide();
    setAccessibleName(line);
    show();
}
