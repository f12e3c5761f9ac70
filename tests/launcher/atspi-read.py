#!/usr/bin/python3
# Reads the first alert that appears on the desktop through the accessibility bus (AT-SPI), the way a
# screen reader meets it, and prints what it read, one tab-separated line per fact:
#   ready                                  listening; start the program now
#   announced <pid> <name> <description>   an alert became showing, and whose it is
#   application <pid> <name>               that program in the desktop's accessibility tree
#   alert <name> <description>             the alert as read from the tree
#   part <role> <name> <actions>           each of the alert's children (actions comma-separated)
#   pressed                                with --press: the cross's press action was done
#   gone                                   with --press: the alert stopped showing
# Exits 0 when done, 1 when nothing came within 30 seconds.
# Debian's interpreter: the bindings (python3-pyatspi) live in its dist-packages.
import sys

import pyatspi
from gi.repository import GLib

press = "--press" in sys.argv[1:]
sys.stdout.reconfigure(encoding="utf-8")
state = {"alert": None, "status": 1}


def say(*fields):
    print("\t".join(str(f) for f in fields), flush=True)


def finish(status):
    state["status"] = status
    pyatspi.Registry.stop()
    return False


def find_alert(node):
    for child in node:
        if child is None:
            continue
        if child.getRole() == pyatspi.ROLE_ALERT:
            return child
        found = find_alert(child)
        if found is not None:
            return found
    return None


def actions_of(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def read(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            say("application", pid, app.name)
            alert = find_alert(app)
            if alert is None:
                return None
            say("alert", alert.name, alert.description)
            for part in alert:
                say("part", part.getRoleName(), part.name, ",".join(actions_of(part)))
            return alert
    return None


def press_close(alert):
    for part in alert:
        if part.getRole() == pyatspi.ROLE_PUSH_BUTTON:  # the card's one button, its cross
            action = part.queryAction()
            for i in range(action.nActions):
                if action.getName(i).lower() == "press":
                    action.doAction(i)
                    say("pressed")
                    return True
    return False


def on_showing(event):
    source = event.source
    if source is None or source.getRole() != pyatspi.ROLE_ALERT:
        return
    if state["alert"] is None and event.detail1 == 1:
        pid = source.get_process_id()
        say("announced", pid, source.name, source.description)
        state["alert"] = read(pid)
        if state["alert"] is None:
            finish(1)
        elif not press:
            finish(0)
        elif not press_close(state["alert"]):
            finish(1)
    elif state["alert"] is not None and event.detail1 == 0 and source == state["alert"]:
        say("gone")
        finish(0)


pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
GLib.timeout_add_seconds(30, finish, 1)
GLib.idle_add(lambda: say("ready") and False)
pyatspi.Registry.start()
sys.exit(state["status"])
