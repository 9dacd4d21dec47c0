"""Prints, one JSON line each, the events AT-SPI reports on its bus, as a screen reader hears them. Without
arguments, the active-descendant changes: the reporting object's role and the new active descendant's role, name
and whether it is focused and selected. With "speech" as argument, also what a reader speaks of a page: objects
focused and the entries a control points at (role, name, description, their table row index or place in a list, a
drop-down's value), objects added to a live region or as an alert or a dialog (role, name and text), text
inserted, and names changed; it reads a page through once when it comes into it, as a reader does. With "focus",
the objects focused alone. Prints "ready" once it listens. Runs under the system's python3 (pyatspi comes from Debian).
"""
import json
import sys

import pyatspi
from gi.repository import Atspi

# WebKit takes seconds to find a drop-down's selected entry among 10,000 on a busy machine, and answers nothing
# else meanwhile, not even AT-SPI's check that it still lives (after 0.8 s by default): the listener waits longer.
Atspi.set_timeout(20_000, 20_000)


def text_of(obj):
    try:
        text = obj.queryText()
        return text.getText(0, text.characterCount)
    except Exception:  # not a text object
        return None


def attributes(obj):
    try:
        return dict(a.split(":", 1) for a in obj.getAttributes() if ":" in a)
    except Exception:
        return {}


def chosen(combo):
    """A drop-down's value as a reader says it: the entry selected in its list."""
    try:
        return combo.getChildAtIndex(0).querySelection().getSelectedChild(0).name
    except Exception:  # no list, or none selected
        return None


def holder(obj, roles):
    """The name of the nearest of obj and its ancestors whose role is one of roles."""
    while obj is not None and obj.getRoleName() not in roles:
        obj = obj.parent
    return obj.name if obj is not None else None


def described(obj):
    """Role, name, description, the table row index (rowindex, from aria-rowindex) and the place in a list (posinset of
    setsize) of obj, read afresh; a drop-down's value; a list entry's list and window and whether it is selected."""
    obj.clearCache()
    line = {"role": obj.getRoleName(), "name": obj.name, "description": obj.description}
    attrs = attributes(obj)
    for key in ("rowindex", "rowcount", "posinset", "setsize", "container-live", "live"):
        if key in attrs:
            line[key] = attrs[key]
    if line["role"] == "table row" and obj.childCount > 1:
        line["cell"] = text_of(obj.getChildAtIndex(1))  # the name column
    if line["role"] == "combo box":
        line["value"] = chosen(obj)
        line["text"] = text_of(obj)
    if line["role"] == "list item":
        line["list"] = holder(obj.parent, ("list",))
        line["window"] = holder(obj, ("window", "frame", "dialog"))
        line["selected"] = obj.getState().contains(pyatspi.STATE_SELECTED)
    return line


def active_descendant(event):
    child = event.any_data
    # Read afresh: a state cached from an earlier event would hide what the reader is told now.
    child.clearCache()
    states = child.getState()
    return {"source": event.source.getRoleName(), "role": child.getRoleName(), "name": child.name,
            "focused": states.contains(pyatspi.STATE_FOCUSED), "selected": states.contains(pyatspi.STATE_SELECTED)}


# The documents read through already, by their process and object path.
READ = set()
READ_AT_MOST = 5000


def document_of(obj):
    while obj is not None and obj.getRoleName() != "document web":
        obj = obj.parent
    return obj


def read_through(document):
    """Walks the document's tree, as a reader reads a page it comes into (Orca's say-all and its live region watch
    do). WebKit reports changes only on the objects some client was given: an event on a region no client has seen,
    a page built before the reader connected, is never sent. Read once it holds a live region; until then (a page
    whose script has not drawn it yet when it loads, as on a busy machine) it is read again as focus moves in it."""
    if document is None:
        return
    key = (document.get_process_id(), document.path)
    if key in READ:
        return
    todo, seen, live = [document], 0, False
    while todo and seen < READ_AT_MOST:
        obj = todo.pop()
        seen += 1
        try:
            live = live or "live" in attributes(obj)
            todo.extend(obj.getChildAtIndex(i) for i in range(obj.childCount))
        except Exception:  # gone while read
            pass
    if live:
        READ.add(key)


# Objects a reader speaks when they are added to a page outside a live region.
SPOKEN_WHEN_ADDED = ("alert", "dialog", "notification")


def announced(obj):
    """Whether a reader speaks obj, just added: it is inside a live region, or an alert or a dialog. Others (a
    table's rows drawn outside any live region) are only there to be read on, and are not read back here: a
    listener that read each of thousands of them fell far behind the page."""
    return "container-live" in attributes(obj) or obj.getRoleName() in SPOKEN_WHEN_ADDED


def focused(event):
    return {"event": "focus", **described(event.source)} if event.detail1 else None


def spoken(event):
    kind = event.type
    if kind.startswith("object:state-changed:focused"):
        line = focused(event)
        if line is not None:
            read_through(document_of(event.source))
        return line
    if kind.startswith("object:active-descendant-changed"):
        # A reader speaks the entry a control now points at, as it speaks an object focused.
        return {"event": "active", "source": event.source.getRoleName(), **described(event.any_data)}
    if kind.startswith("object:children-changed:add"):
        try:
            child = event.any_data
            if not announced(child):
                return None
            line = described(child)
        except Exception:
            # WebKit may replace a just-added object by one built after layout before a busy reader gets to it:
            # a reader then finds the new line where the event said it went.
            child = event.source.getChildAtIndex(event.detail1)
            if not announced(child):
                return None
            line = described(child)
        line = {"event": "added", "source": event.source.getRoleName(), **line}
        line["text"] = text_of(child)
        return line
    if kind.startswith("object:text-changed:insert"):
        return {"event": "text", "source": event.source.getRoleName(), "text": str(event.any_data),
                **{k: v for k, v in attributes(event.source).items() if k in ("container-live", "live")}}
    if kind.startswith("object:property-change:accessible-name"):
        return {"event": "name", "role": event.source.getRoleName(), "name": event.source.name}
    if kind.startswith("object:announcement"):
        return {"event": "announcement", "text": str(event.any_data)}
    if kind.startswith("window:") or kind.startswith("document:"):
        if kind == "document:load-complete":
            read_through(event.source)
        return {"event": kind, "name": event.source.name}
    return None


def report(read):
    def heard(event):
        try:
            line = read(event)
        except Exception as e:  # an object gone before it was read is reported, not fatal
            line = {"error": str(e), "event": event.type}
        if line is not None:
            print(json.dumps(line, ensure_ascii=False), flush=True)
    return heard


if sys.argv[1:] == ["speech"]:
    pyatspi.Registry.registerEventListener(report(spoken), "object:state-changed:focused",
                                           "object:active-descendant-changed", "object:children-changed:add",
                                           "object:text-changed:insert", "object:property-change:accessible-name",
                                           "object:announcement", "document:load-complete")
elif sys.argv[1:] == ["focus"]:
    pyatspi.Registry.registerEventListener(report(focused), "object:state-changed:focused")
else:
    pyatspi.Registry.registerEventListener(report(active_descendant), "object:active-descendant-changed")
print("ready", flush=True)
pyatspi.Registry.start()
