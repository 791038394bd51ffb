#include "AccessibleRole.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace {

QHash<QString, QAccessible::Role>& rolesByClass()
{
    static QHash<QString, QAccessible::Role> roles;
    return roles;
}

// Qt asks for each class of an object's hierarchy in turn, the most derived first.
QAccessibleInterface* interfaceWithRole(const QString& className, QObject* object)
{
    const auto found = rolesByClass().constFind(className);
    if (found == rolesByClass().cend() || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), *found);
}

} // namespace

void setAccessibleRole(const QMetaObject& widgetClass, QAccessible::Role role)
{
    if (rolesByClass().isEmpty())
        QAccessible::installFactory(interfaceWithRole);
    rolesByClass().insert(QString::fromLatin1(widgetClass.className()), role);
}
