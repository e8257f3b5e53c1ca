#!/usr/bin/env python3
"""Remote control on a Wayland desktop, as the user there sees it: a granted receiver's
pointer and key messages, given to a real mirabeam-headless of a headless sway session,
arrive in wev (fullscreen, so surface coordinates are desktop pixels) through the virtual
pointer and keyboard of the compositor.

Also: a move lands where it was aimed after the local pointer went elsewhere, a move past
the edge stops at the edge, and a Wayland session without a display says why in the log.

A compositor without those devices (GNOME, KDE) gets the input through the desktop
portal's remote desktop: there a small fake compositor that has only an output, and a fake
portal on a private bus that records what it is asked (this script run as
`wayland_control_test.py --fake-portal`), show the session's set-up (with a screen cast
stream, which absolute moves are relative to), the calls the moves, clicks and keys make,
and a session the desktop ends set up again with the permission kept; a portal without
ScreenCast gets moves by difference.

Needs MIRABEAM_SCREENCOPY_SHIM (the session's portal back end). Debian's python3 (dbus, gi).

Usage: wayland_control_test.py <path to mirabeam-headless>"""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import traceback

import netlab
from wayland_session import bus_config

BTN_LEFT, BTN_RIGHT = 272, 273


def check(condition, message):
    if not condition:
        raise AssertionError(message)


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
    host = netlab.Host(None, "wayland", None, exe, env=session.env())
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

        check(host.stop() == 0, "mirabeam-headless ends cleanly")
        log = host.log_text()
        check("Input injection failed" not in log, f"no injection failure in the log:\n{log}")
    finally:
        host.close()
        if wev:
            wev.stop()


def test_wayland_session_without_a_display_says_why(session, exe):
    env = {k: v for k, v in session.env().items() if k != "WAYLAND_DISPLAY"}
    host = netlab.Host(None, "wayland", None, exe, env=env)
    try:
        host.call("accept_control", {"sessionId": "s"})
        host.send({"type": "mouse_move", "x": 10, "y": 10})
        host.send(key("key_press", 0x41, 0x1E))
        check(host.stop() == 0, "mirabeam-headless ends cleanly")
        log = host.log_text()
        wanted = " WARN mirabeam_lib::input: Input injection failed: no Wayland display: WAYLAND_DISPLAY is not set\n"
        check(log.count(wanted) == 1, f"the log says why, once while it lasts:\n{log}")
    finally:
        host.close()


# --- the portal's side: a desktop without the wlroots devices ------------------------------

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
REMOTE_DESKTOP = "org.freedesktop.portal.RemoteDesktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"
# The stream Start gives a session with sources: a node, and a part of the 1280x720 output.
STREAM_NODE, STREAM_AT, STREAM_SIZE = 57, (40, 20), (1200, 680)


def run_fake_portal(screencast):
    """The RemoteDesktop portal on the session bus, with ScreenCast's SelectSources when
    screencast: every request granted at once, every call printed as a JSON line; "close"
    on stdin ends the newest session as a desktop does."""
    import dbus
    import dbus.service
    import dbus.mainloop.glib
    from gi.repository import GLib

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    sessions = []
    starts = [0]
    with_sources = set()

    def record(*call):
        print(json.dumps(call), flush=True)

    def plain(value):
        if isinstance(value, dict):
            return {str(k): plain(v) for k, v in value.items()}
        if isinstance(value, (dbus.String, dbus.ObjectPath)):
            return str(value)
        if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.Boolean)):
            return int(value)
        if isinstance(value, dbus.Double):
            return float(value)
        return value

    class Request(dbus.service.Object):
        def __init__(self, sender, token, code, results):
            path = f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"
            super().__init__(bus, path)
            self.path = path
            GLib.idle_add(self._answer, code, results)

        def _answer(self, code, results):
            self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            self.remove_from_connection()
            return False

        @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
        def Response(self, code, results):
            pass

    class Session(dbus.service.Object):
        def __init__(self, path):
            super().__init__(bus, path)
            self.path = path

        @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
        def Close(self):
            record("Close", self.path)

        @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
        def Closed(self, details):
            pass

    class Portal(dbus.service.Object):
        PROPERTIES = {"version": dbus.UInt32(2), "AvailableDeviceTypes": dbus.UInt32(7)}

        @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            if interface != REMOTE_DESKTOP or name not in self.PROPERTIES:
                raise dbus.exceptions.DBusException("no such property",
                                                    name="org.freedesktop.DBus.Error.UnknownProperty")
            return self.PROPERTIES[name]

        @dbus.service.method(REMOTE_DESKTOP, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
        def CreateSession(self, options, sender):
            # The handle goes back as a string, as xdg-desktop-portal sends it.
            path = f"{PORTAL_PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
            sessions.append(Session(path))
            record("CreateSession", path)
            return Request(sender, options["handle_token"], 0, {"session_handle": path}).path

        @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
        def SelectDevices(self, session, options, sender):
            record("SelectDevices", str(session), {k: v for k, v in plain(options).items() if k != "handle_token"})
            return Request(sender, options["handle_token"], 0, {}).path

        @dbus.service.method(REMOTE_DESKTOP, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
        def Start(self, session, parent, options, sender):
            starts[0] += 1
            record("Start", str(session))
            results = {"devices": dbus.UInt32(3), "restore_token": f"token-{starts[0]}"}
            if str(session) in with_sources:
                place = {"position": dbus.Struct([dbus.Int32(v) for v in STREAM_AT]),
                         "size": dbus.Struct([dbus.Int32(v) for v in STREAM_SIZE]),
                         "source_type": dbus.UInt32(1)}
                results["streams"] = dbus.Array([dbus.Struct((dbus.UInt32(STREAM_NODE),
                                                              dbus.Dictionary(place, signature="sv")))],
                                                signature="(ua{sv})")
            return Request(sender, options["handle_token"], 0, results).path

        @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}dd")
        def NotifyPointerMotion(self, session, options, dx, dy):
            record("NotifyPointerMotion", str(session), float(dx), float(dy))

        @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}udd")
        def NotifyPointerMotionAbsolute(self, session, options, stream, x, y):
            record("NotifyPointerMotionAbsolute", str(session), int(stream), float(x), float(y))

        @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu")
        def NotifyPointerButton(self, session, options, button, state):
            record("NotifyPointerButton", str(session), int(button), int(state))

        @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}ui")
        def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
            record("NotifyPointerAxisDiscrete", str(session), int(axis), int(steps))

        @dbus.service.method(REMOTE_DESKTOP, in_signature="oa{sv}iu")
        def NotifyKeyboardKeycode(self, session, options, keycode, state):
            record("NotifyKeyboardKeycode", str(session), int(keycode), int(state))

    def on_stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip() == "close" and sessions:
            sessions[-1].Closed(dbus.Dictionary({}, signature="sv"))
            record("closed", sessions[-1].path)
        return True

    class CastingPortal(Portal):
        @dbus.service.method(SCREEN_CAST, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
        def SelectSources(self, session, options, sender):
            with_sources.add(str(session))
            record("SelectSources", str(session), {k: v for k, v in plain(options).items() if k != "handle_token"})
            return Request(sender, options["handle_token"], 0, {}).path

    (CastingPortal if screencast else Portal)(bus, PORTAL_PATH)
    name = dbus.service.BusName(PORTAL_NAME, bus)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    record("ready")
    loop.run()
    del name


class FakePortal:
    """run_fake_portal in a process of its own, and what it recorded."""

    def __init__(self, env, screencast=True):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--fake-portal",
                                      *([] if screencast else ["--no-screencast"])], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.calls = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        check(self.wait(lambda calls: ["ready"] in calls), "the fake portal is on the bus")

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.calls.append(json.loads(line))
                self.cond.notify_all()

    def wait(self, predicate, timeout=10):
        with self.cond:
            return self.cond.wait_for(lambda: predicate(self.calls), timeout)

    def since(self, mark):
        with self.cond:
            return [c for c in self.calls[mark:]]

    def mark(self):
        with self.cond:
            return len(self.calls)

    def close_session(self):
        self.proc.stdin.write("close\n")
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class FakeCompositor:
    """A Wayland display with one 1280x720 output at (0, 0) and nothing else: no seat, no
    virtual pointer, no virtual keyboard."""

    def __init__(self, runtime):
        self.path = os.path.join(runtime, "wayland-fake")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen()
        self.clients = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.clients.append(client)
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def _event(obj, opcode, body=b""):
        return struct.pack("<II", obj, (8 + len(body)) << 16 | opcode) + body

    def _serve(self, client):
        kinds = {1: "display"}
        buffer = b""
        while True:
            try:
                data = client.recv(4096)
            except OSError:
                return
            if not data:
                return
            buffer += data
            out = b""
            while len(buffer) >= 8:
                obj, word = struct.unpack_from("<II", buffer)
                size, opcode = word >> 16, word & 0xFFFF
                if len(buffer) < size:
                    break
                body, buffer = buffer[8:size], buffer[size:]
                kind = kinds.get(obj)
                if kind == "display" and opcode == 0:  # sync
                    (callback,) = struct.unpack_from("<I", body)
                    out += self._event(callback, 0, struct.pack("<I", 0)) + self._event(1, 1, struct.pack("<I", callback))
                elif kind == "display" and opcode == 1:  # get_registry
                    (registry,) = struct.unpack_from("<I", body)
                    kinds[registry] = "registry"
                    out += self._event(registry, 0, struct.pack("<I", 1) + self._string("wl_output") + struct.pack("<I", 3))
                elif kind == "registry" and opcode == 0:  # bind: the output
                    (length,) = struct.unpack_from("<I", body, 4)
                    output = struct.unpack_from("<I", body, 8 + length + (-length % 4) + 4)[0]
                    kinds[output] = "output"
                    out += self._event(output, 0, struct.pack("<iiiii", 0, 0, 300, 170, 0) + self._string("Fake")
                                       + self._string("Screen") + struct.pack("<i", 0))
                    out += self._event(output, 1, struct.pack("<Iiii", 3, 1280, 720, 60000))
                    out += self._event(output, 3, struct.pack("<i", 1))
                    out += self._event(output, 2)
                elif kind == "output" and opcode == 0:  # release
                    kinds.pop(obj)
                    out += self._event(1, 1, struct.pack("<I", obj))
            if out:
                try:
                    client.sendall(out)
                except OSError:  # the client went
                    return

    def stop(self):
        self.listener.close()
        for client in self.clients:
            client.close()


def start_private_bus(folder):
    """A session bus of our own that starts nothing by itself: (process, address)."""
    address = "unix:path=" + os.path.join(folder, "bus")
    config = os.path.join(folder, "bus.conf")
    services = os.path.join(folder, "services")
    os.mkdir(services)
    with open(config, "w") as f:
        f.write(bus_config(address, services))
    proc = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile", "--print-address"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    check(proc.stdout.readline().strip(), "the private bus starts")
    return proc, address


def motions(calls):
    """The motions among the calls, without the session: [name, (stream,) x or dx, y or dy]."""
    return [c[:1] + c[2:] for c in calls if c[0].startswith("NotifyPointerMotion")]


def move_until_portal_moves(host, portal, target):
    """Sends the move until the portal passes one on: the first ones fail while the desktop
    is being asked. Returns the calls from the first move on."""
    mark = portal.mark()
    for _ in range(20):
        host.send({"type": "mouse_move", "x": target[0], "y": target[1]})
        if portal.wait(lambda calls: motions(calls[mark:]), timeout=0.5):
            return portal.since(mark)
    raise AssertionError(f"no move reaches the portal: {portal.since(mark)}\n{host.log_text()}")


class PortalDesktop:
    """A private bus with the fake portal (screencast: with ScreenCast) and the fake
    compositor: a desktop without the wlroots devices; env is its session's variables."""

    def __init__(self, screencast=True):
        self.folder = tempfile.mkdtemp(prefix="mirabeam-portal-input-")
        runtime = os.path.join(self.folder, "run")
        os.mkdir(runtime, 0o700)
        self.bus, address = start_private_bus(self.folder)
        self.compositor = FakeCompositor(runtime)
        self.env = {"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "wayland-fake",
                    "DBUS_SESSION_BUS_ADDRESS": address, "XDG_SESSION_TYPE": "wayland",
                    "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        self.portal = None
        try:
            self.portal = FakePortal(self.env, screencast)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.portal:
            self.portal.stop()
        self.compositor.stop()
        self.bus.terminate()
        self.bus.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


PRIMED_KEYBOARD = [["NotifyKeyboardKeycode", 42, 1], ["NotifyKeyboardKeycode", 42, 0]]  # Shift, at Start


def without_session(calls):
    return [c[:1] + c[2:] for c in calls]


def test_portal_on_a_compositor_without_virtual_devices(exe):
    desktop = PortalDesktop()
    portal, env, host = desktop.portal, desktop.env, None
    try:
        host = netlab.Host(None, "wayland", None, exe, env=env)
        host.call("accept_control", {"sessionId": "r-1"})

        # The first move sets the session up; the desktop's answer comes after it, so it
        # (and any other before the answer) fails and moves nothing.
        calls = move_until_portal_moves(host, portal, (903, 517))
        names = [c[0] for c in calls]
        check(names[:4] == ["CreateSession", "SelectDevices", "SelectSources", "Start"], f"the session's set-up: {calls}")
        session = calls[0][1]
        check(calls[1] == ["SelectDevices", session, {"types": 3, "persist_mode": 2}],
              f"keyboard and pointer, kept until revoked: {calls[1]}")
        check(calls[2] == ["SelectSources", session, {"types": 1, "multiple": 0}],
              f"one monitor, on the same session: {calls[2]}")
        check(all(c[1] == session for c in calls), f"all on the session: {calls}")
        check(without_session(calls[4:]) == PRIMED_KEYBOARD + [["NotifyPointerMotionAbsolute", STREAM_NODE, 863.0, 497.0]],
              f"the keyboard primed, then (903, 517) on the stream at (40, 20): {calls}")
        check("Input injection failed: waiting for the desktop to allow remote control" in host.log_text(),
              f"the log says why the first moves did nothing:\n{host.log_text()}")

        # Moves and clicks at places on the stream, clamped to it; keys by evdev code.
        mark = portal.mark()
        host.send({"type": "mouse_move", "x": 100, "y": 50})
        host.send({"type": "mouse_move", "x": 10, "y": 5})  # left of and above the stream
        host.send({"type": "mouse_down", "x": 10, "y": 5, "button": 0})
        host.send({"type": "mouse_up", "x": 10, "y": 5, "button": 0})
        host.send({"type": "mouse_down", "x": 2000, "y": 50, "button": 1})
        host.send({"type": "mouse_up", "x": 2000, "y": 50, "button": 1})
        host.send(key("key_press", 0x41, 0x1E))
        host.send(key("key_release", 0x41, 0x1E))
        host.send(key("key_press", 0x26, 0xE048))
        host.send(key("key_release", 0x26, 0xE048))
        absolute = "NotifyPointerMotionAbsolute"
        # Each press and release puts the pointer at its place first, as on wlroots.
        corner, edge = [absolute, STREAM_NODE, 0.0, 0.0], [absolute, STREAM_NODE, 1199.0, 30.0]
        expected = [[absolute, STREAM_NODE, 60.0, 30.0], corner,
                    corner, ["NotifyPointerButton", BTN_LEFT, 1], corner, ["NotifyPointerButton", BTN_LEFT, 0],
                    # the output's right edge, x 1279, is past the stream's
                    edge, ["NotifyPointerButton", BTN_RIGHT, 1], edge, ["NotifyPointerButton", BTN_RIGHT, 0],
                    ["NotifyKeyboardKeycode", 30, 1], ["NotifyKeyboardKeycode", 30, 0],
                    ["NotifyKeyboardKeycode", 103, 1], ["NotifyKeyboardKeycode", 103, 0]]
        check(portal.wait(lambda calls: len(calls) >= mark + len(expected)),
              f"every action reaches the portal: {portal.since(mark)}")
        got = without_session(portal.since(mark))
        check(got == expected, f"the portal's calls: {got}")
        check(all(c[1] == session for c in portal.since(mark)), "all on the session")

        # The desktop ends the session: the next move says so, a later one sets it up anew
        # with the permission it kept.
        mark = portal.mark()
        portal.close_session()
        check(portal.wait(lambda calls: ["closed", session] in calls[mark:]), "the fake desktop ends the session")
        calls = move_until_portal_moves(host, portal, (200, 200))
        check("Input injection failed: the desktop ended the remote control; asking it again" in host.log_text(),
              f"the log says the desktop ended it:\n{host.log_text()}")
        check([c[0] for c in calls[:5]] == ["Close", "CreateSession", "SelectDevices", "SelectSources", "Start"],
              f"the old session closed, a new one set up: {calls}")
        new_session = calls[1][1]
        check(new_session != session, f"a new session: {calls}")
        check(calls[2] == ["SelectDevices", new_session, {"types": 3, "persist_mode": 2, "restore_token": "token-1"}],
              f"the kept permission goes with the new session: {calls[2]}")
        check(without_session(calls[5:]) == PRIMED_KEYBOARD + [[absolute, STREAM_NODE, 160.0, 180.0]]
              and calls[-1][1] == new_session, f"to (200, 200) on the new session: {calls}")

        mark = portal.mark()
        check(host.stop() == 0, "mirabeam-headless ends cleanly")
        check(portal.since(mark) == [["Close", new_session]], f"the session closes with it: {portal.since(mark)}")

        # The permission outlives the process: the next run offers it at once.
        token_file = os.path.join(host.home, "config", "com.velmora.mirabeam", "remotedesktop-restore-token")
        with open(token_file) as f:
            check(f.read() == "token-2\n", "the latest permission is kept beside the configuration")
        again = netlab.Host(None, "wayland", None, exe, env=env, home=host.home)
        try:
            again.call("accept_control", {"sessionId": "r-2"})
            calls = move_until_portal_moves(again, portal, (640, 360 + 1))
            check(calls[1][2] == {"types": 3, "persist_mode": 2, "restore_token": "token-2"},
                  f"the next run asks with the kept permission: {calls[1]}")
            check(again.stop() == 0, "mirabeam-headless ends cleanly")
        finally:
            again.close()
    finally:
        if host:
            host.close()
        desktop.stop()


def test_portal_without_screen_cast_moves_by_difference(exe):
    desktop = PortalDesktop(screencast=False)
    portal, host = desktop.portal, None
    try:
        host = netlab.Host(None, "wayland", None, exe, env=desktop.env)
        host.call("accept_control", {"sessionId": "r-1"})
        calls = move_until_portal_moves(host, portal, (903, 517))
        check([c[0] for c in calls[:3]] == ["CreateSession", "SelectDevices", "Start"], f"the session's set-up: {calls}")
        check(without_session(calls[3:]) == PRIMED_KEYBOARD + [["NotifyPointerMotion", 263.0, 157.0]],
              f"from the centre of the output to (903, 517): {calls}")

        # From where the injector put the pointer; a click there moves nothing.
        mark = portal.mark()
        host.send({"type": "mouse_move", "x": 100, "y": 50})
        host.send({"type": "mouse_down", "x": 100, "y": 50, "button": 0})
        host.send({"type": "mouse_up", "x": 100, "y": 50, "button": 0})
        host.send({"type": "mouse_move", "x": 2000, "y": 50})
        expected = [["NotifyPointerMotion", -803.0, -467.0],
                    ["NotifyPointerButton", BTN_LEFT, 1], ["NotifyPointerButton", BTN_LEFT, 0],
                    ["NotifyPointerMotion", 1179.0, 0.0]]  # to the right edge, x 1279
        check(portal.wait(lambda calls: len(calls) >= mark + len(expected)),
              f"every action reaches the portal: {portal.since(mark)}")
        check(without_session(portal.since(mark)) == expected, f"the portal's calls: {portal.since(mark)}")
        check(host.stop() == 0, "mirabeam-headless ends cleanly")
    finally:
        if host:
            host.close()
        desktop.stop()


def main():
    if sys.argv[1:2] == ["--fake-portal"]:
        return run_fake_portal(screencast=sys.argv[2:] != ["--no-screencast"])
    import wayland_session
    from wayland_session import WaylandSession

    exe = os.path.abspath(sys.argv[1])
    failures = []
    for test in (test_portal_on_a_compositor_without_virtual_devices,
                 test_portal_without_screen_cast_moves_by_difference):
        print(test.__name__)
        try:
            test(exe)
        except Exception:
            traceback.print_exc()
            failures.append(test.__name__)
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
