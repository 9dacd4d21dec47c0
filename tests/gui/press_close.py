"""Presses the close button in the title bar of the program with process id argv[1], as a screen reader does (its
AT-SPI action), once AT-SPI shows it, within 60 s; exits 1 when it never shows. The page's own tree is not walked.
Runs under the system's python3 (pyatspi comes from Debian)."""
import sys
import time

import pyatspi

# GTK's name of a title bar's close button, with messages untranslated.
CLOSE = "Close"


def walk(obj, depth=0):
    if obj is None or depth > 12 or obj.getRoleName().startswith("document"):
        return None
    if obj.getRoleName() == "push button" and obj.name == CLOSE:
        return obj
    for child in obj:
        found = walk(child, depth + 1)
        if found is not None:
            return found
    return None


def close_button(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return walk(app)
        except Exception:  # an application that went away meanwhile
            continue
    return None


def main():
    pid, end = int(sys.argv[1]), time.monotonic() + 60
    while time.monotonic() < end:
        button = close_button(pid)
        if button is not None and button.queryAction().doAction(0):
            return 0
        time.sleep(0.2)
    return 1


if __name__ == "__main__":
    sys.exit(main())
