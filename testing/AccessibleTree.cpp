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
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::RadioButton:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    case QAccessible::EditableText:
        // A combo box's own text field is the box, which speaks for it.
        return !(object->parent() && object->parent()->role() == QAccessible::ComboBox);
    default: {
        // Pressable items of other roles (list entries, tabs, custom items); scroll bars, pages
        // and focus alone make no control.
        QAccessibleActionInterface *actions = object->actionInterface();
        const QStringList names = actions ? actions->actionNames() : QStringList();
        return names.contains(QAccessibleActionInterface::pressAction())
               || names.contains(QAccessibleActionInterface::toggleAction());
    }
    }
}

QString describe(QAccessibleInterface *object)
{
    const QObject *item = object->object();
    return QStringLiteral("%1 \"%2\" (role %3, description \"%4\", text \"%5\")")
        .arg(QString::fromLatin1(item ? item->metaObject()->className() : "?"), object->text(QAccessible::Name))
        .arg(int(object->role()))
        .arg(object->text(QAccessible::Description), item ? item->property("text").toString() : QString());
}

/// Whether two controls of one name are copies of one control: the same kind in the same
/// role, as in each row of a list or a page's "Choose File…" above and in its empty list.
/// A mode switch and a submit button of one name are two kinds.
bool copiesOfOneControl(QAccessibleInterface *first, QAccessibleInterface *other)
{
    return first->role() == other->role() && first->object() && other->object()
           && qstrcmp(first->object()->metaObject()->className(), other->object()->metaObject()->className()) == 0;
}

/// The controls of each screen by name: a dialog or sheet is a screen of its own, over the
/// window's.
using ControlsByName = QMap<std::pair<QAccessibleInterface *, QString>, QList<QAccessibleInterface *>>;

void collect(QAccessibleInterface *object, QAccessibleInterface *screen, QStringList &faults, ControlsByName &byName)
{
    if (!object || object->state().invisible)
        return;
    // Qt 6.4 gives a password field no name, even one set: its description stands in.
    const QString name = (object->state().passwordEdit ? object->text(QAccessible::Description)
                                                       : object->text(QAccessible::Name))
                             .trimmed();
    const QAccessible::Role role = object->role();
    if (role == QAccessible::Dialog)
        screen = object;
    if (actionable(object)) {
        if (name.isEmpty())
            faults << QStringLiteral("no name: ") + describe(object);
        else
            byName[{screen, name}] << object;
    }
    if ((role == QAccessible::Dialog || role == QAccessible::PopupMenu) && name.isEmpty())
        faults << QStringLiteral("no title: ") + describe(object);
    if (role == QAccessible::ProgressBar) {
        if (name.isEmpty())
            faults << QStringLiteral("no name: ") + describe(object);
        // Qt 6.4 gives a progress bar no value interface: the value goes as its description.
        if (!object->valueInterface() && object->text(QAccessible::Description).isEmpty())
            faults << QStringLiteral("no value: ") + describe(object);
    }
    for (int i = 0; i < object->childCount(); ++i)
        collect(object->child(i), screen, faults, byName);
}

} // namespace

QStringList accessibilityFaults(QAccessibleInterface *root)
{
    QStringList faults;
    ControlsByName byName;
    collect(root, root, faults, byName);
    for (const QList<QAccessibleInterface *> &controls : std::as_const(byName)) {
        for (qsizetype i = 1; i < controls.size(); ++i) {
            if (!copiesOfOneControl(controls.first(), controls[i])) {
                faults << QStringLiteral("one name for two controls: ") + describe(controls.first())
                              + QStringLiteral(" and ") + describe(controls[i]);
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
