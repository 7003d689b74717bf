#!/usr/bin/env python3
"""Stands in for a screen reader on the accessibility bus for bench/ab-a11y.sh: registers for
what one registers for (focus, text, state and property changes) and, at each event, asks its
source for its name, role and place in its parent, as a screen reader does before it decides
what to say. At SIGTERM prints how many events came, by type and by source."""

import collections
import signal
import sys

import pyatspi

EVENTS = ("focus:", "object:state-changed", "object:text-changed", "object:text-caret-moved",
          "object:text-selection-changed", "object:property-change", "object:children-changed",
          "window:activate", "window:deactivate")
counts = collections.Counter()
sources = collections.Counter()


def hear(event):
    counts[event.type] += 1
    try:
        source = event.source
        name = source.name
        source.getRole()
        index = source.getIndexInParent()
        sources[name if index >= 0 else f"{name} (outside the tree)"] += 1
    except Exception:
        pass


def stop(*_):
    total = sum(counts.values())
    detail = ", ".join(f"{kind} {n}" for kind, n in counts.most_common(6))
    by = ", ".join(f"{name!r} {n}" for name, n in sources.most_common(5))
    print(f"{total} events ({detail}; from {by})", flush=True)
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
pyatspi.Registry.registerEventListener(hear, *EVENTS)
print("listening", flush=True)
pyatspi.Registry.start()
sys.exit(0)
