#!/usr/bin/env python3
"""A headless GNOME compositor (gnome/gnome_session.py: mutter 43 without gnome-shell,
PipeWire, xdg-desktop-portal with its GNOME back end) and what Mirabeam meets there:

- mutter's own ScreenCast hands out a PipeWire stream whose frame is the window on the
  screen, read by a client that negotiates as Mirabeam does; its RemoteDesktop moves the
  pointer, clicks and types into that window;
- the ScreenCast portal: its versions, a restore token put in the permission store
  beforehand lets a cast start without a dialog, and the dialog itself, answered by
  clicking it as a user would, gives a stream and a restore token;
- with mirabeam-headless given: a cast from the GNOME desktop to a host in another
  namespace, the dialog answered once and the permission kept for the next cast; remote
  control through the RemoteDesktop portal, whose dialog is answered the same way: moves
  land where they were aimed (on the session's screen cast stream), the first key arrives.

Usage: gnome_session_test.py <frame reader (wayland/frame_reader.c)> [<mirabeam-headless>]
Needs mutter, xdg-desktop-portal-gnome, gir1.2-gtk-4.0 and python3-gi-cairo; the part with
mirabeam-headless needs the rights of the network lab. Debian's python3 (dbus, gi)."""

import os
import subprocess
import sys
import time
import traceback
import uuid

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "gnome"))
import netlab  # noqa: E402
import wayland_session  # noqa: E402
from gnome_session import GnomeSession, MutterCast, MutterRemote  # noqa: E402

BANDS = [(204, 51, 51), (51, 204, 51), (51, 51, 204), (240, 240, 240)]
CENTRES = [(i * 320 + 160, 360) for i in range(len(BANDS))]
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REMOTEDESKTOP = "org.freedesktop.portal.RemoteDesktop"
SOURCE_MONITOR, PERSIST_UNTIL_REVOKED = 1, 2
TOKEN_FILE = os.path.join("config", "com.velmora.mirabeam", "screencast-restore-token")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Portal:
    """A client of the desktop portal on the session's bus."""

    def __init__(self, session):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.bus = dbus.bus.BusConnection(session.bus_address)
        self.obj = self.bus.get_object(wayland_session.PORTAL_NAME, wayland_session.PORTAL_PATH)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.tokens = 0

    def properties(self, interface):
        return {str(k): int(v) for k, v in self.obj.GetAll(interface, dbus_interface=dbus.PROPERTIES_IFACE).items()}

    def interfaces(self):
        xml = self.obj.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable")
        return [part.split('"')[0] for part in xml.split('<interface name="')[1:]]

    def request(self, interface, method, *args, options, meanwhile=None, timeout=10):
        """(response code, results) of a request; meanwhile() runs after the call, before
        the response is waited for (to answer a dialog, say)."""
        self.tokens += 1
        token = f"mirabeam{self.tokens}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answer, loop = {}, GLib.MainLoop()

        def on_response(code, results):
            answer["code"], answer["results"] = int(code), results
            loop.quit()
        match = self.bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", None, path)
        getattr(dbus.Interface(self.obj, interface), method)(*args, dict(options, handle_token=token))
        if meanwhile:
            meanwhile()
        GLib.timeout_add_seconds(timeout, loop.quit)
        loop.run()
        match.remove()
        return answer.get("code"), answer.get("results")

    def create_session(self, interface):
        self.tokens += 1
        code, results = self.request(interface, "CreateSession", options={"session_handle_token": f"s{self.tokens}"})
        check(code == 0, f"CreateSession answers {code}")
        return dbus.ObjectPath(results["session_handle"])

    def close(self, handle):
        self.bus.get_object(wayland_session.PORTAL_NAME, handle).Close(dbus_interface="org.freedesktop.portal.Session")


def seed_restore_token(session):
    """A restore token for the monitor, made without a dialog: the entry that
    xdg-desktop-portal 1.16 keeps in the permission store's "screencast" table (the token
    is its id, "" the unsandboxed caller) with the restore data of the GNOME back end 43
    (origin "GNOME", version 1, (creation time, last use, [(id, source type, monitor's
    match string)]))."""
    bus = dbus.bus.BusConnection(session.bus_address)
    store = dbus.Interface(bus.get_object("org.freedesktop.impl.portal.PermissionStore",
                                          "/org/freedesktop/impl/portal/PermissionStore"),
                           "org.freedesktop.impl.portal.PermissionStore")
    token = str(uuid.uuid4())
    now = dbus.Int64(int(time.time() * 1e6))
    monitor = dbus.Struct((dbus.UInt32(0), dbus.UInt32(SOURCE_MONITOR),
                           dbus.String("MetaVendor:MetaVirtualMonitor:0x00", variant_level=1)))
    data = dbus.Struct((dbus.String("GNOME"), dbus.UInt32(1),
                        dbus.Struct((now, now, dbus.Array([monitor], signature="(uuv)")), variant_level=1)),
                       signature="suv")
    store.Set("screencast", True, token, {"": ["yes"]}, data, signature="sbsa{sas}v")
    bus.close()
    return token


def read_stream(frame_reader, fd, node):
    reader = subprocess.run([frame_reader, str(fd), str(int(node)), *(f"{x},{y}" for x, y in CENTRES)],
                            pass_fds=(fd,), timeout=30, capture_output=True, text=True)
    check(reader.returncode == 0, f"a frame of the stream: {reader.stdout}{reader.stderr}")
    words = reader.stdout.split()
    return (int(words[0]), int(words[1])), [tuple(int(c) for c in w.split(",")) for w in words[2:]]


def test_mutter_cast(session, remote):
    cast = MutterCast(session)
    try:
        fd = session.pipewire_fd()
        try:
            size, colours = read_stream(remote.frame_reader, fd, cast.node)
        finally:
            os.close(fd)
        check(size == (1280, 720), f"the monitor's size: {size}")
        check(colours == BANDS, f"the window's bands {colours}, shown {BANDS}")
    finally:
        cast.stop()


def test_mutter_remote_desktop(session, remote, window):
    mark = window.mark()
    remote.move_to(500, 300)
    check(window.wait_line(lambda line: line == "motion 500.0 300.0", start=mark),
          f"to (500, 300): {window.since(mark)}")
    mark = window.mark()
    remote.move_by(10, 5)
    check(window.wait_line(lambda line: line == "motion 510.0 305.0", start=mark), f"by (10, 5): {window.since(mark)}")
    mark = window.mark()
    remote.click(510, 305)
    check(window.wait_line(lambda line: line == "button 1 released", start=mark), f"a click: {window.since(mark)}")
    # mutter 43 adds a session's virtual keyboard to the seat at its first key, which the
    # window does not get when the seat had no keyboard: a key first, then the one looked
    # for. The keys come from a session of their own, which takes its keyboard with it, so
    # that Mirabeam's session later meets a seat without one.
    keys = MutterRemote(session, None)
    try:
        keys.key(42)
        time.sleep(0.5)
        mark = window.mark()
        keys.key(48)  # evdev b, 56 to the client
        check(window.wait_line(lambda line: line == "key 56 released", start=mark), f"the key b: {window.since(mark)}")
    finally:
        keys.stop()


def test_portal_interfaces(session):
    portal = Portal(session)
    screencast = portal.properties(SCREENCAST)
    check(screencast["version"] == 4 and screencast["AvailableSourceTypes"] & SOURCE_MONITOR,
          f"ScreenCast: {screencast}")
    remote = portal.properties(REMOTEDESKTOP)
    check(remote["version"] == 1 and remote["AvailableDeviceTypes"] & 3 == 3, f"RemoteDesktop: {remote}")
    # xdg-desktop-portal 1.16 offers it where the back end does (KDE's), but GNOME's 43 has none.
    check("org.freedesktop.portal.GlobalShortcuts" not in portal.interfaces(), "no GlobalShortcuts on GNOME")


def test_portal_seeded_token(session, remote):
    portal = Portal(session)
    token = seed_restore_token(session)
    handle = portal.create_session(SCREENCAST)
    code, _ = portal.request(SCREENCAST, "SelectSources", handle, options={
        "types": dbus.UInt32(SOURCE_MONITOR), "persist_mode": dbus.UInt32(PERSIST_UNTIL_REVOKED),
        "restore_token": token})
    check(code == 0, f"SelectSources answers {code}")
    started = time.monotonic()
    code, results = portal.request(SCREENCAST, "Start", handle, "", options={}, timeout=5)
    check(code == 0, f"Start answers {code} without a dialog")
    check(time.monotonic() - started < 3, "at once")
    streams = results.get("streams", [])
    check(len(streams) == 1 and tuple(streams[0][1]["size"]) == (1280, 720), f"one stream of the monitor: {streams}")
    check(str(results.get("restore_token", "")), "a restore token for the next cast")
    fd = dbus.Interface(portal.obj, SCREENCAST).OpenPipeWireRemote(handle, {}).take()
    try:
        size, colours = read_stream(remote.frame_reader, fd, streams[0][0])
    finally:
        os.close(fd)
    check(size == (1280, 720) and colours == BANDS, f"the portal's stream shows the window: {size} {colours}")
    portal.close(handle)


def test_portal_dialog(session, remote):
    portal = Portal(session)
    handle = portal.create_session(SCREENCAST)
    code, _ = portal.request(SCREENCAST, "SelectSources", handle, options={
        "types": dbus.UInt32(SOURCE_MONITOR), "persist_mode": dbus.UInt32(PERSIST_UNTIL_REVOKED)})
    check(code == 0, f"SelectSources answers {code}")
    code, results = portal.request(SCREENCAST, "Start", handle, "", options={},
                                   meanwhile=lambda: remote.answer_dialog(remote.MONITOR_ROW))
    check(code == 0, f"Start answers {code} once the dialog is answered")
    check(len(results.get("streams", [])) == 1, f"a stream: {results}")
    check(str(results.get("restore_token", "")), "a restore token")
    portal.close(handle)


def frame_count(host):
    return host.count_events("receiver-frame")


def received_bands(host):
    width, height, pixels = netlab.decode_jpeg_pixels(host.events_named("receiver-frame")[-1][1])
    return (width, height), [tuple(pixels[3 * ((height // 2) * width + (2 * k + 1) * width // 8):][:3])
                             for k in range(4)]


def close_to(got, want):
    return all(abs(a - b) <= 12 for g, w in zip(got, want) for a, b in zip(g, w))


def test_mirabeam_cast(session, remote, a, b):
    a.call("start_cast_manual", {"ip": b.address, "port": 20000})
    remote.answer_dialog(remote.MONITOR_ROW)
    check(b.wait_for(lambda: frame_count(b) > 2, 15), f"frames reach B\n{a.log_text()}\n{session.diagnostics()}")
    size, colours = received_bands(b)
    check(size == (1280, 720) and close_to(colours, BANDS), f"B sees the window: {size} {colours}")
    a.call("stop_cast")
    check(os.path.getsize(os.path.join(a.home, TOKEN_FILE)) > 0, "the permission is kept")
    before = frame_count(b)
    a.call("start_cast_manual", {"ip": b.address, "port": 20000})
    check(b.wait_for(lambda: frame_count(b) > before + 2, 10), f"the next cast asks nothing\n{a.log_text()}")
    check(remote.pixels([remote.SHARE_PROBE])[1] != [remote.SHARE_DISABLED], "no dialog on the screen")
    check(a.call("get_cast_status")["capture_problem"] is None, "no capture problem")
    a.call("stop_cast")


def test_mirabeam_control(session, remote, window, a):
    a.call("send_input_event", {"event": {"type": "control_request", "session_id": "r-1"}})
    a.call("accept_control", {"sessionId": "r-1"})
    a.call("send_input_event", {"event": {"type": "mouse_move", "x": 903, "y": 517}})  # asks the desktop
    mark = window.mark()
    remote.answer_remote_desktop_dialog()
    # The dialog goes: the window has the pointer, where Share was.
    share = "motion %.1f %.1f" % remote.SHARE
    check(window.wait_line(lambda line: line == share, start=mark), f"the dialog goes: {window.since(mark)}")

    def motion(event, attempts=1):
        """The window's first motion after the event, sent until one comes (moves fail while
        the desktop has not answered yet)."""
        mark = window.mark()
        for _ in range(attempts):
            a.call("send_input_event", {"event": event})
            line = window.wait_line(lambda line: line.startswith("motion"), 5 if attempts == 1 else 0.5, start=mark)
            if line:
                return tuple(float(v) for v in line.split()[1:])
        raise AssertionError(f"the pointer does not move for {event}: {window.since(mark)}\n{a.log_text()}")
    # Absolute on the session's screen cast stream: where it was aimed (the window is
    # fullscreen at the origin), wherever the pointer was (after the dialog: on Share).
    got = motion({"type": "mouse_move", "x": 903, "y": 517}, attempts=20)
    check(got == (903, 517), f"to (903, 517): {got}")
    got = motion({"type": "mouse_move", "x": 700, "y": 500})
    check(got == (700, 500), f"to (700, 500): {got}")
    mark = window.mark()
    remote.move_to(100, 100)  # the local user
    check(window.wait_line(lambda line: line == "motion 100.0 100.0", start=mark), f"the local move: {window.since(mark)}")
    got = motion({"type": "mouse_move", "x": 650, "y": 420})
    check(got == (650, 420), f"to (650, 420) after the local move: {got}")
    got = motion({"type": "mouse_move", "x": 2000, "y": -40})
    check(got == (1279, 0), f"past the edge: at the top right corner: {got}")
    mark = window.mark()
    a.call("send_input_event", {"event": {"type": "mouse_down", "x": 650, "y": 420, "button": 0}})
    a.call("send_input_event", {"event": {"type": "mouse_up", "x": 650, "y": 420, "button": 0}})
    check(window.wait_line(lambda line: line == "button 1 released", start=mark), f"a click: {window.since(mark)}")
    check(window.since(mark)[:1] == ["motion 650.0 420.0"], f"the click where it was aimed: {window.since(mark)}")
    # The session's first key, on a seat without a keyboard (mutter would drop it, were the
    # session's keyboard not primed).
    mark = window.mark()
    a.call("send_input_event", {"event": {"type": "key_press", "key_code": 0x41, "scan_code": 0x1E}})
    a.call("send_input_event", {"event": {"type": "key_release", "key_code": 0x41, "scan_code": 0x1E}})
    check(window.wait_line(lambda line: line == "key 38 released", start=mark), f"the key a: {window.since(mark)}")
    keys = [line for line in window.since(mark) if line.startswith("key")]
    check(keys == ["key 38 pressed", "key 38 released"], f"the key a, once: {keys}")


def main():
    frame_reader = os.path.abspath(sys.argv[1])
    exe = sys.argv[2] if len(sys.argv) > 2 else None
    passed = failed = 0

    def run(test, *args):
        nonlocal passed, failed
        print(f"[ RUN  ] {test.__name__}", flush=True)
        try:
            test(*args)
            passed += 1
            print(f"[  OK  ] {test.__name__}", flush=True)
        except Exception:
            failed += 1
            traceback.print_exc()
            print(session.diagnostics())
            print(f"[ FAIL ] {test.__name__}", flush=True)

    with GnomeSession(portal=True) as session:
        window = session.start_bands(BANDS)
        remote = MutterRemote(session, frame_reader)
        check(remote.wait_pixel(CENTRES[0], BANDS[0]), "the window is on the screen")
        run(test_mutter_cast, session, remote)
        run(test_mutter_remote_desktop, session, remote, window)
        run(test_portal_interfaces, session)
        run(test_portal_seeded_token, session, remote)
        run(test_portal_dialog, session, remote)
        if exe:
            with netlab.Lab("ab", exe) as lab:
                a = lab.start("a", env=session.env())
                b = lab.start("b")
                b.call("start_receiver")
                run(test_mirabeam_cast, session, remote, a, b)
                run(test_mirabeam_control, session, remote, window, a)
        remote.stop()
    leftovers = session.leftovers()
    if leftovers:
        failed += 1
        print(f"[ FAIL ] processes left running: {leftovers}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
