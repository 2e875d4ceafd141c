#include "testing/AccessibleTree.h"

namespace vesk::testing {

namespace {

bool matches(QAccessibleInterface *object, const QString &text, QAccessible::Role role,
             QAccessible::Text kind = QAccessible::Name)
{
    return object->role() == role && object->text(kind) == text && !object->state().invisible;
}

} // namespace

QAccessibleInterface *findAccessible(QAccessibleInterface *root, const QString &name, QAccessible::Role role,
                                     QAccessible::Text kind)
{
    if (!root)
        return nullptr;
    if (matches(root, name, role, kind))
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (QAccessibleInterface *found = findAccessible(root->child(i), name, role, kind))
            return found;
    return nullptr;
}

int countAccessible(QAccessibleInterface *root, const QString &name, QAccessible::Role role)
{
    if (!root)
        return 0;
    int count = matches(root, name, role) ? 1 : 0;
    for (int i = 0; i < root->childCount(); ++i)
        count += countAccessible(root->child(i), name, role);
    return count;
}

bool press(QAccessibleInterface *control)
{
    QAccessibleActionInterface *actions = control ? control->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

} // namespace vesk::testing
