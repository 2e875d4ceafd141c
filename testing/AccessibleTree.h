#pragma once

#include <QString>
#include <QAccessible>

namespace vesk::testing {

/// The first shown accessible object below `root` (depth first, `root` included) with this name
/// (or this text of another kind, such as a password field's description) and role, as a screen
/// reader finds it; null when there is none.
QAccessibleInterface *findAccessible(QAccessibleInterface *root, const QString &name, QAccessible::Role role,
                                     QAccessible::Text kind = QAccessible::Name);
/// How many shown accessible objects below `root` have this name and role.
int countAccessible(QAccessibleInterface *root, const QString &name, QAccessible::Role role);
/// Runs the control's press action; false when it has none.
bool press(QAccessibleInterface *control);

} // namespace vesk::testing
