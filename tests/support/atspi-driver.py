#!/usr/bin/python3
"""Reads and drives a running program through the accessibility bus (AT-SPI), the way a
screen reader does. Used by the tests; run with Debian's python3 (pyatspi).

  atspi-driver.py tree PID            the program's accessible tree as JSON
  atspi-driver.py act PID ROLE NAME [ACTION]
                                      does ACTION (default: the first one) on the first
                                      showing node with that role and name; prints the node
  atspi-driver.py watch PID           prints "ready", then one JSON line per event of the
                                      program (shown, name or description changed, focus,
                                      announcements) until it is stopped

Exit status: 0 done, 2 bad command line, 3 program or node not found, 4 action failed.
"""

import json
import sys

import pyatspi

# Nodes below this depth are not walked: the program's deepest widget is far above it,
# and a cycle in a broken tree must not hang the test.
MAX_DEPTH = 40


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away while being listed
            continue
    return None


def state_names(node):
    states = node.getState()
    return sorted(pyatspi.stateToString(s) for s in states.getStates())


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        return None


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def value_of(node):
    try:
        value = node.queryValue()
    except NotImplementedError:
        return None
    return {"current": value.currentValue, "minimum": value.minimumValue,
            "maximum": value.maximumValue}


def describe(node, depth=0, walk=True):
    entry = {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "states": state_names(node),
        "rect": extents(node),
        "actions": action_names(node),
    }
    value = value_of(node)
    if value is not None:
        entry["value"] = value
    if walk and depth < MAX_DEPTH:
        entry["children"] = [describe(child, depth + 1) for child in node if child is not None]
    return entry


def find_node(node, role, name, depth=0):
    if depth > MAX_DEPTH:
        return None
    states = node.getState()
    if not states.contains(pyatspi.STATE_SHOWING) and depth > 0:
        return None
    if depth > 0 and node.getRoleName() == role and (node.name or "") == name:
        return node
    for child in node:
        if child is None:
            continue
        found = find_node(child, role, name, depth + 1)
        if found is not None:
            return found
    return None


def command_tree(pid):
    app = find_application(pid)
    if app is None:
        return 3
    print(json.dumps(describe(app)))
    return 0


def command_act(pid, role, name, wanted):
    app = find_application(pid)
    if app is None:
        print(f"no accessible application with pid {pid}", file=sys.stderr)
        return 3
    node = find_node(app, role, name)
    if node is None:
        print(f"no showing {role} named {name!r}", file=sys.stderr)
        return 3
    names = action_names(node)
    if not names:
        print(f"{role} {name!r} has no action", file=sys.stderr)
        return 4
    index = names.index(wanted) if wanted in names else (0 if wanted is None else -1)
    if index < 0:
        print(f"{role} {name!r} has no action {wanted!r} (only {names})", file=sys.stderr)
        return 4
    if not node.queryAction().doAction(index):
        print(f"{role} {name!r}: action {names[index]!r} failed", file=sys.stderr)
        return 4
    print(json.dumps(describe(node, walk=False)))
    return 0


def command_watch(pid):
    def on_event(event):
        source = event.source
        try:
            if source is None or source.get_process_id() != pid:
                return
            line = {
                "type": event.type,
                "detail1": event.detail1,
                "role": source.getRoleName(),
                "name": source.name or "",
                "description": source.description or "",
            }
            if isinstance(event.any_data, str):
                line["data"] = event.any_data
        except Exception:  # the source went away before it could be described
            return
        print(json.dumps(line), flush=True)

    for kind in ("object:state-changed:showing", "object:state-changed:focused",
                 "object:property-change:accessible-name",
                 "object:property-change:accessible-description", "object:announcement",
                 "window:create", "focus:"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


def main(argv):
    try:
        if len(argv) == 3 and argv[1] == "tree":
            return command_tree(int(argv[2]))
        if len(argv) in (5, 6) and argv[1] == "act":
            return command_act(int(argv[2]), argv[3], argv[4], argv[5] if len(argv) == 6 else None)
        if len(argv) == 3 and argv[1] == "watch":
            return command_watch(int(argv[2]))
    except ValueError:
        pass
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
