#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>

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

/// What a screen reader user would stumble on below `root`, one line each: a control that
/// can be pressed, toggled or typed into without a name (a password field's description, since
/// Qt names none); a dialog, sheet or popup without its
/// title; a progress bar or level meter without a name or a value; two different controls
/// of different kinds with one name on one screen (an open dialog or sheet is a screen of its
/// own; copies of one control, as in each row of a list, are one action each).
QStringList accessibilityFaults(QAccessibleInterface *root);

} // namespace vesk::testing
