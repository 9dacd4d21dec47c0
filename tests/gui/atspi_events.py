"""Prints, one JSON line each, the active-descendant changes AT-SPI reports on its bus, as a screen reader hears
them: the reporting object's role and the new active descendant's role, name and whether it is focused and
selected. Prints "ready" once it listens. Runs under the system's python3 (pyatspi comes from Debian).
"""
import json

import pyatspi


def heard(event):
    try:
        child = event.any_data
        # Read afresh: a state cached from an earlier event would hide what the reader is told now.
        child.clearCache()
        states = child.getState()
        line = {"source": event.source.getRoleName(), "role": child.getRoleName(), "name": child.name,
                "focused": states.contains(pyatspi.STATE_FOCUSED),
                "selected": states.contains(pyatspi.STATE_SELECTED)}
    except Exception as e:  # an object gone before it was read is reported, not fatal
        line = {"error": str(e)}
    print(json.dumps(line, ensure_ascii=False), flush=True)


pyatspi.Registry.registerEventListener(heard, "object:active-descendant-changed")
print("ready", flush=True)
pyatspi.Registry.start()
