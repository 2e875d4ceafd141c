#!/usr/bin/python3
"""Walks the accessibility tree of one running program over AT-SPI, as a screen reader does,
and checks the screen the user has in front of it: the topmost open dialog or sheet, else the
window. Every control a user can act on (a press, toggle or menu action, a text field, a combo
box, a slider) must have a name, and no two of them one name.

    atspi-walk.py PID

Prints one line per control ("role<TAB>name"), then one line per fault starting with "FAULT";
exits with status 1 when there is a fault, 2 when the program is not on the bus.
"""
import sys

import pyatspi

INPUT_ROLES = {
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER,
}
SCREEN_ROLES = {pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT}


def shown(node):
    state = node.getState()
    return state.contains(pyatspi.STATE_VISIBLE) and state.contains(pyatspi.STATE_SHOWING)


PRESSING = {"press", "toggle", "click", "activate", "showmenu"}


def presses(node):
    """Whether the node has an action that acts: pressing, toggling, opening its menu. Focus and
    scrolling alone make no control."""
    try:
        action = node.queryAction()
    except NotImplementedError:
        return False
    return any(action.getName(i).lower() in PRESSING for i in range(action.nActions))


def actionable(node, parent):
    if node.getRole() in INPUT_ROLES:
        # A combo box's own text field is the box, which speaks for it.
        return parent.getRole() != pyatspi.ROLE_COMBO_BOX
    return presses(node)


def name_of(control, parent):
    """The name a screen reader speaks for the control. Qt 6.4 gives a password field no name
    over AT-SPI, whatever is set: its name is the one of the group that holds it."""
    name = (control.name or "").strip()
    if not name and control.getRole() == pyatspi.ROLE_PASSWORD_TEXT and parent.getRole() == pyatspi.ROLE_PANEL:
        name = (parent.name or "").strip()
    return name


def walk(node, screens, current):
    """Collects the shown controls below `node` into `screens`, a list of (screen, controls)
    in tree order; an open dialog or sheet starts a screen of its own."""
    for child in node:
        if child is None or not shown(child):
            continue
        screen = current
        if child.getRole() in SCREEN_ROLES:
            screen = (child, [])
            screens.append(screen)
        if actionable(child, node):
            screen[1].append((child, name_of(child, node)))
        walk(child, screens, screen)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    program = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if program is None:
        print("FAULT: no program with process id %d on the accessibility bus" % pid)
        return 2
    window = next((w for w in program if w is not None and shown(w)), None)
    if window is None:
        print("FAULT: the program shows no window")
        return 2
    screens = [(window, [])]
    walk(window, screens, screens[0])
    # The user is in front of the last dialog opened, which Qt puts last among its siblings.
    screen, controls = screens[-1]

    faults = []
    by_name = {}
    for control, name in controls:
        role = control.getRoleName()
        print("%s\t%s" % (role, name))
        if not name:
            faults.append("FAULT: a %s without a name (description \"%s\")" % (role, control.description))
        else:
            by_name.setdefault(name, []).append(role)
    for name, roles in by_name.items():
        if len(roles) > 1:
            faults.append("FAULT: \"%s\" names %d controls (%s)" % (name, len(roles), ", ".join(roles)))
    if screen.getRole() in SCREEN_ROLES and not (screen.name or "").strip():
        faults.append("FAULT: a %s without a title" % screen.getRoleName())
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
