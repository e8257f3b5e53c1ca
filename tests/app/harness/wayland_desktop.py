#!/usr/bin/env python3
"""The headless Wayland desktop of tests/e2e/wayland_session.py for a suite of the real
application: prints the variables of its clients as one JSON line, then takes commands,
one a line, and answers each with "ok": "refuse" and "allow" restart the portal's back end
with a chooser that refuses or one that picks the output; "picture R,G,B ..." shows bands of
those colours. The desktop ends with the input (or SIGTERM)."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from wayland_session import WaylandSession, bands  # noqa: E402


def colours(words):
    return [tuple(int(c) for c in word.split(",")) for word in words]


def main():
    with WaylandSession(bands(colours(sys.argv[1:]))) as session:
        print(json.dumps(session.env()), flush=True)
        for line in sys.stdin:
            command, *args = line.split()
            if command in ("refuse", "allow"):
                session.restart_portal_backend(refuse=command == "refuse")
            elif command == "picture":
                session.show_picture(bands(colours(args)))
            print("ok", flush=True)


if __name__ == "__main__":
    main()
