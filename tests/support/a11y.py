#!/usr/bin/python3
"""Finds a control of the program's window by what the user reads on it, through the desktop's
accessibility service (AT-SPI, started by notify_bus.sh's `serve_accessibility`), as a screen
reader does, and acts on it:

    a11y.py click NAME [ROLE]   its first action (a button's press, a tab's switch)
    a11y.py focus NAME [ROLE]   the keyboard focus on it (keys typed next go there)
    a11y.py wait NAME [ROLE]    only waits for it
    a11y.py text TEXT           waits for a showing control whose own text is TEXT (a line of
                                the page that is no control's name)

NAME is the whole accessible name (a button's text, a field's label); ROLE, as AT-SPI names it
("push button", "entry", "page tab"), narrows the choice. Waits up to $A11Y_WAIT seconds (30)
for a showing control, then exits 1 naming the controls it saw."""
import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP = "quenvel"


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def walk(node, found, seen, depth=0):
    if node is None or depth > 60:
        return
    try:
        role, name, n = node.get_role_name(), node.get_name() or "", node.get_child_count()
    except Exception:
        return
    seen.append((role, name))
    found.append((node, role, name))
    for i in range(n):
        try:
            walk(node.get_child_at_index(i), found, seen, depth + 1)
        except Exception:
            pass


def text_of(node):
    try:
        if "Text" not in node.get_interfaces():
            return ""
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) or ""
    except Exception:
        return ""


def find(name, role, by_text=False):
    found, seen = [], []
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP:
            walk(app, found, seen)
    if by_text:
        # Embedded controls (an icon, a dot) stand in the text as U+FFFC.
        seen = [(r, text_of(node).replace("\ufffc", "").strip()) for node, r, _ in found]
        found = [(node, r, t) for (node, r, _), (_, t) in zip(found, seen)]
    for node, r, n in found:
        if n == name and (role is None or r == role) and showing(node):
            return node, seen
    return None, seen


def main():
    # A loaded machine's web process answers slowly; the library's default gives up after 0.8 s.
    Atspi.set_timeout(60000, 60000)
    what, name = sys.argv[1], sys.argv[2]
    role = sys.argv[3] if len(sys.argv) > 3 else None
    end = time.monotonic() + float(os.environ.get("A11Y_WAIT", "30"))
    while True:
        node, seen = find(name, role, what == "text")
        if node is not None:
            break
        if time.monotonic() > end:
            names = sorted({f"{r}: {n}" for r, n in seen if n})
            print(f"no showing {role or 'control'} named {name!r}; seen: {names}", file=sys.stderr)
            sys.exit(1)
        time.sleep(0.3)
    if what == "click":
        if Atspi.Action.get_n_actions(node) == 0:
            print(f"{name!r} has no action", file=sys.stderr)
            sys.exit(1)
        Atspi.Action.do_action(node, 0)
    elif what == "focus":
        if not Atspi.Component.grab_focus(node):
            print(f"{name!r} took no focus", file=sys.stderr)
            sys.exit(1)


if __name__ == "__main__":
    main()
