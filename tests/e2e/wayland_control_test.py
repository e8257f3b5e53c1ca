#!/usr/bin/env python3
"""Remote control on a Wayland desktop, as the user there sees it: a granted receiver's
pointer and key messages, given to a real mirabeam-headless of a headless sway session,
arrive in wev (fullscreen, so surface coordinates are desktop pixels) through the virtual
pointer and keyboard of the compositor.

Also: a move lands where it was aimed after the local pointer went elsewhere, a move past
the edge stops at the edge, and a Wayland session without a display says why in the log.

Needs MIRABEAM_SCREENCOPY_SHIM (the session's portal back end). Debian's python3.

Usage: wayland_control_test.py <path to mirabeam-headless>"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import traceback

import netlab
import wayland_session
from wayland_session import WaylandSession

BTN_LEFT, BTN_RIGHT = 272, 273


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Headless:
    """mirabeam-headless with a home of its own and the given variables, driven over JSON lines."""

    def __init__(self, exe, env):
        self.home = tempfile.mkdtemp(prefix="mirabeam-wayland-control-")
        own_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "NO_COLOR": "1",
            "MIRABEAM_LOG": "info",
            **env,
        }
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=own_env, text=True)
        self.replies = queue.Queue()
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "id" in message:
                self.replies.put(message)

    def call(self, cmd, args=None):
        ident = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        reply = self.replies.get(timeout=10)
        check(reply.get("id") == ident, f"reply to {cmd}: {reply}")
        check("error" not in reply, f"{cmd} fails: {reply}")
        return reply["ok"]

    def send(self, event):
        self.call("send_input_event", {"event": event})

    def log_text(self):
        try:
            with open(os.path.join(self.home, "data", "com.velmora.mirabeam", "logs", "mirabeam.log"),
                      encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        status = self.proc.returncode
        return status

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class WevEvents:
    """What wev printed since a mark: pointer buttons and the keysyms of pressed keys."""

    BUTTON = re.compile(r"\] button: .*button: (\d+) .*state: (\d+)")
    KEY = re.compile(r"\] key: .*state: (\d+)")
    SYM = re.compile(r"^\s+sym: (\S+)")

    def __init__(self, wev):
        self.wev = wev

    def mark(self):
        with self.wev.cond:
            return len(self.wev.lines)

    def parsed(self, mark):
        """[("button", code, pressed) or ("key", keysym, pressed)] after mark, in order."""
        with self.wev.cond:
            return self._parse(self.wev.lines[mark:])

    def wait(self, mark, predicate, timeout=10):
        with self.wev.cond:
            self.wev.cond.wait_for(lambda: predicate(self._parse(self.wev.lines[mark:])), timeout)
            return self._parse(self.wev.lines[mark:])

    def _parse(self, lines):
        events, key_state = [], None
        for line in lines:
            if m := self.BUTTON.search(line):
                events.append(("button", int(m[1]), m[2] == "1"))
            elif m := self.KEY.search(line):
                key_state = m[1] == "1"
            elif key_state is not None and (m := self.SYM.search(line)):
                events.append(("key", m[1], key_state))
                key_state = None
        return events


def positions_since(wev, mark):
    with wev.cond:
        return list(wev.positions[mark:])


def position_mark(wev):
    with wev.cond:
        return len(wev.positions)


def key(kind, vk, scan):
    return {"type": kind, "key_code": vk, "scan_code": scan}


def test_granted_receiver_drives_the_desktop(session, exe):
    host = Headless(exe, session.env())
    wev = None
    try:
        host.call("send_input_event", {"event": {"type": "control_request", "session_id": "r-1"}})
        host.call("accept_control", {"sessionId": "r-1"})

        # The first move brings the virtual pointer and keyboard. wev comes after them: it
        # takes a new wl_pointer at every change of the seat's devices and would print
        # each event twice.
        host.send({"type": "mouse_move", "x": 903, "y": 517})
        wev = session.start_wev()
        events = WevEvents(wev)
        check(wev.wait_motion(lambda x, y: (x, y) == (903, 517)) is not None,
              f"the pointer at (903, 517) when wev appears: {positions_since(wev, 0)}")
        mark = position_mark(wev)
        host.send({"type": "mouse_move", "x": 904, "y": 300})
        check(wev.wait_motion(lambda x, y: (x, y) == (904, 300)) is not None,
              f"the pointer at (904, 300): {positions_since(wev, mark)}")

        # The local user moves the pointer; the next move still lands where it was aimed.
        mark = position_mark(wev)
        session.swaymsg("seat", "-", "cursor", "set", "40", "60")
        check(wev.wait_motion(lambda x, y: (x, y) == (40, 60)) is not None,
              f"the local pointer at (40, 60): {positions_since(wev, mark)}")
        mark = position_mark(wev)
        host.send({"type": "mouse_move", "x": 120.6, "y": 650.2})
        check(wev.wait_motion(lambda x, y: (x, y) == (121, 650)) is not None,
              f"the pointer at (121, 650): {positions_since(wev, mark)}")

        # Past the edge of the desktop: at the edge.
        mark = position_mark(wev)
        host.send({"type": "mouse_move", "x": 2000, "y": -50})
        check(wev.wait_motion(lambda x, y: (x, y) == (1279, 0)) is not None,
              f"the pointer at the top right corner: {positions_since(wev, mark)}")

        # Clicks at a place: the pointer goes there first.
        mark, moves = events.mark(), position_mark(wev)
        host.send({"type": "mouse_down", "x": 400, "y": 300, "button": 0})
        host.send({"type": "mouse_up", "x": 400, "y": 300, "button": 0})
        host.send({"type": "mouse_down", "x": 640, "y": 360, "button": 1})
        host.send({"type": "mouse_up", "x": 640, "y": 360, "button": 1})
        expected = [("button", BTN_LEFT, True), ("button", BTN_LEFT, False),
                    ("button", BTN_RIGHT, True), ("button", BTN_RIGHT, False)]
        got = events.wait(mark, lambda e: len([x for x in e if x[0] == "button"]) >= 4)
        check([e for e in got if e[0] == "button"] == expected, f"left then right click: {got}")
        check(positions_since(wev, moves) == [(400.0, 300.0), (640.0, 360.0)],
              f"each click where it was aimed: {positions_since(wev, moves)}")

        # Keys by scan code: a, Shift+b, Enter, the Up arrow (an extended key).
        mark = events.mark()
        for kind, vk, scan in [("key_press", 0x41, 0x1E), ("key_release", 0x41, 0x1E),
                               ("key_press", 0x10, 0x2A), ("key_press", 0x42, 0x30), ("key_release", 0x42, 0x30),
                               ("key_release", 0x10, 0x2A),
                               ("key_press", 0x0D, 0x1C), ("key_release", 0x0D, 0x1C),
                               ("key_press", 0x26, 0xE048), ("key_release", 0x26, 0xE048)]:
            host.send(key(kind, vk, scan))
        got = events.wait(mark, lambda e: ("key", "Up", False) in e)
        typed = [sym for (kind, sym, pressed) in got if kind == "key" and pressed]
        check(typed == ["a", "Shift_L", "B", "Return", "Up"], f"keys typed: {typed} ({got})")
        released = [sym for (kind, sym, pressed) in got if kind == "key" and not pressed]
        check(len(released) == 5, f"every key released: {got}")

        check(host.close() == 0, "mirabeam-headless ends cleanly")
        log = host.log_text()
        check("Input injection failed" not in log, f"no injection failure in the log:\n{log}")
    finally:
        host.close()
        host.remove()
        if wev:
            wev.stop()


def test_wayland_session_without_a_display_says_why(session, exe):
    env = {k: v for k, v in session.env().items() if k != "WAYLAND_DISPLAY"}
    host = Headless(exe, env)
    try:
        host.call("accept_control", {"sessionId": "s"})
        host.send({"type": "mouse_move", "x": 10, "y": 10})
        host.send(key("key_press", 0x41, 0x1E))
        check(host.close() == 0, "mirabeam-headless ends cleanly")
        log = host.log_text()
        wanted = " WARN mirabeam_lib::input: Input injection failed: no Wayland display: WAYLAND_DISPLAY is not set\n"
        check(log.count(wanted) == 2, f"the log says why, once per message:\n{log}")
    finally:
        host.close()
        host.remove()


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        picture = os.path.join(folder, "grey.png")
        wayland_session.write_png(picture, wayland_session.bands([(90, 90, 90)]))
        session = WaylandSession(picture)
        try:
            for test in (test_granted_receiver_drives_the_desktop, test_wayland_session_without_a_display_says_why):
                print(test.__name__)
                try:
                    test(session, exe)
                except Exception:
                    traceback.print_exc()
                    failures.append(test.__name__)
        finally:
            session.stop()
        left = session.leftovers()
        if left:
            print(f"still running after the session: {left}")
            failures.append("leftovers")
    sys.exit(netlab.report("wayland_control", failures))


if __name__ == "__main__":
    main()
