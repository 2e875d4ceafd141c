#include "testing/AccessibleTree.h"

#include <QMap>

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

namespace {

bool actionable(QAccessibleInterface *object)
{
    switch (object->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::ListItem:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::RadioButton:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default: {
        // A custom item made pressable; scroll bars and focus alone make no control.
        QAccessibleActionInterface *actions = object->actionInterface();
        const QStringList names = actions ? actions->actionNames() : QStringList();
        return names.contains(QAccessibleActionInterface::pressAction())
               || names.contains(QAccessibleActionInterface::toggleAction());
    }
    }
}

QString describe(QAccessibleInterface *object)
{
    return QStringLiteral("%1 \"%2\" (role %3, %4)")
        .arg(QString::fromLatin1(object->object() ? object->object()->metaObject()->className() : "?"),
             object->text(QAccessible::Name))
        .arg(int(object->role()))
        .arg(object->object() ? object->object()->objectName() : QString());
}

struct Named {
    QAccessibleInterface *object;
    QAccessibleInterface *row;  ///< the list item it sits in; null outside lists
};

void collect(QAccessibleInterface *object, QAccessibleInterface *row, QStringList &faults,
             QMap<QString, QList<Named>> &byName)
{
    if (!object || object->state().invisible)
        return;
    const QString name = object->text(QAccessible::Name).trimmed();
    const QAccessible::Role role = object->role();
    if (actionable(object)) {
        if (name.isEmpty())
            faults << QStringLiteral("no name: ") + describe(object);
        else
            byName[name] << Named{object, row};
    }
    if ((role == QAccessible::Dialog || role == QAccessible::PopupMenu) && name.isEmpty())
        faults << QStringLiteral("no title: ") + describe(object);
    if (role == QAccessible::ProgressBar || role == QAccessible::Indicator) {
        if (name.isEmpty())
            faults << QStringLiteral("no name: ") + describe(object);
        if (role == QAccessible::ProgressBar && !object->valueInterface())
            faults << QStringLiteral("no value: ") + describe(object);
    }
    QAccessibleInterface *childRow = role == QAccessible::ListItem ? object : row;
    for (int i = 0; i < object->childCount(); ++i)
        collect(object->child(i), childRow, faults, byName);
}

} // namespace

QStringList accessibilityFaults(QAccessibleInterface *root)
{
    QStringList faults;
    QMap<QString, QList<Named>> byName;
    collect(root, nullptr, faults, byName);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        const QList<Named> &controls = it.value();
        for (qsizetype i = 1; i < controls.size(); ++i) {
            const Named &first = controls.first();
            const Named &other = controls[i];
            const bool sameControlInOtherRow = first.object->role() == other.object->role() && first.row
                                               && other.row && first.row != other.row;
            if (!sameControlInOtherRow) {
                faults << QStringLiteral("one name for two controls: ") + describe(first.object) + QStringLiteral(" and ")
                              + describe(other.object);
                break;
            }
        }
    }
    return faults;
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
