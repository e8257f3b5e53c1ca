#!/usr/bin/env python3
"""The Wayland test desktop itself (wayland_session.py): the picture it shows is the one
grim reads back, also from another network namespace; its ScreenCast portal hands out a
stream whose frames are that picture; the refusing chooser refuses and a restore token
still passes it; wev sees where a virtual pointer goes; nothing of it is left running.

Usage: wayland_session_test.py <frame reader (wayland/frame_reader.c)>, with
MIRABEAM_SCREENCOPY_SHIM set. Debian's python3 (dbus, gi)."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import traceback

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

import netlab
import wayland_session
from wayland_session import WaylandSession

BANDS = [(204, 51, 51), (51, 204, 51), (51, 51, 204), (240, 240, 240)]
SOURCE_MONITOR = 1
PERSIST_UNTIL_REVOKED = 2


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class ScreenCast:
    """A client of org.freedesktop.portal.ScreenCast on the session's bus."""

    def __init__(self, session):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.bus = dbus.bus.BusConnection(session.bus_address)
        self.portal = dbus.Interface(self.bus.get_object(wayland_session.PORTAL_NAME, wayland_session.PORTAL_PATH),
                                     "org.freedesktop.portal.ScreenCast")
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.tokens = 0

    def _request(self, method, *args, options):
        """(response code, results) of a portal request."""
        self.tokens += 1
        token = f"mirabeam{self.tokens}"
        path = f"/org/freedesktop/portal/desktop/request/{self.sender}/{token}"
        answer = {}
        loop = GLib.MainLoop()

        def on_response(code, results):
            answer["code"], answer["results"] = int(code), results
            loop.quit()
        match = self.bus.add_signal_receiver(on_response, "Response", "org.freedesktop.portal.Request", None, path)
        options = dict(options, handle_token=token)
        handle = getattr(self.portal, method)(*args, options)
        check(str(handle) == path, f"{method}: request {handle}")
        GLib.timeout_add_seconds(10, loop.quit)
        loop.run()
        match.remove()
        check("code" in answer, f"{method}: no response")
        return answer["code"], answer["results"]

    def create_session(self):
        self.tokens += 1
        code, results = self._request("CreateSession", options={"session_handle_token": f"mirabeams{self.tokens}"})
        check(code == 0, f"CreateSession answers {code}")
        return results["session_handle"]

    def select_sources(self, handle, restore_token=None):
        options = {"types": dbus.UInt32(SOURCE_MONITOR), "multiple": False,
                   "persist_mode": dbus.UInt32(PERSIST_UNTIL_REVOKED)}
        if restore_token:
            options["restore_token"] = restore_token
        return self._request("SelectSources", dbus.ObjectPath(handle), options=options)[0]

    def start(self, handle):
        code, results = self._request("Start", dbus.ObjectPath(handle), "", options={})
        check(code == 0, f"Start answers {code}")
        return results

    def open_pipewire_remote(self, handle):
        return self.portal.OpenPipeWireRemote(dbus.ObjectPath(handle), {}).take()

    def close(self, handle):
        self.bus.get_object(wayland_session.PORTAL_NAME, handle).Close(dbus_interface="org.freedesktop.portal.Session")


def test_picture(session):
    screen = session.grab()
    check((screen.width, screen.height) == (1280, 720), f"screen size {screen.width}x{screen.height}")
    for i, colour in enumerate(BANDS):
        x = i * 320 + 160
        check(screen.pixel(x, 360) == colour, f"band {i}: {screen.pixel(x, 360)}, shown {colour}")
    check(screen == wayland_session.bands(BANDS), "the whole screen is the picture")


def test_cast(session, frame_reader):
    """Returns the cast's restore token."""
    cast = ScreenCast(session)
    handle = cast.create_session()
    check(cast.select_sources(handle) == 0, "SelectSources accepted")
    results = cast.start(handle)
    streams = results.get("streams", [])
    check(len(streams) == 1, f"one stream: {streams}")
    node, properties = streams[0]
    check(tuple(properties.get("size", ())) == (1280, 720), f"stream properties {dict(properties)}")
    token = str(results.get("restore_token", ""))
    check(token, "a restore token")
    fd = cast.open_pipewire_remote(handle)
    try:
        points = [f"{i * 320 + 160},360" for i in range(len(BANDS))]
        reader = subprocess.run([frame_reader, str(fd), str(int(node)), *points], pass_fds=(fd,), timeout=30,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(reader.returncode == 0, f"a frame of the stream: {reader.stdout}{reader.stderr}")
        words = reader.stdout.split()
        check(words[:2] == ["1280", "720"], f"frame size {words[:2]}")
        colours = [tuple(int(c) for c in w.split(",")) for w in words[2:]]
        check(colours == BANDS, f"the frame's bands {colours}, shown {BANDS}")
    finally:
        os.close(fd)
    cast.close(handle)
    return token


def test_other_namespace(session):
    """A client in another network namespace (as the hosts of netlab are) reaches the
    compositor and the bus: their sockets are files."""
    ns = f"mbw{os.getpid()}"
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        run = ["ip", "netns", "exec", ns, "env", *session.env_args()]
        screen = subprocess.run([*run, "grim", "-t", "ppm", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(screen.returncode == 0, f"grim in a namespace: {screen.stderr}")
        check(wayland_session.parse_ppm(screen.stdout) == session.grab(), "the same screen from a namespace")
        version = subprocess.run([*run, "dbus-send", "--session", "--print-reply", "--dest=" + wayland_session.PORTAL_NAME,
                                  wayland_session.PORTAL_PATH, "org.freedesktop.DBus.Properties.Get",
                                  "string:org.freedesktop.portal.ScreenCast", "string:version"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(version.returncode == 0 and "uint32" in version.stdout, f"the portal from a namespace: {version.stderr}")
    finally:
        subprocess.run(["ip", "netns", "del", ns])


def test_show_picture(session):
    other = wayland_session.bands([(10, 20, 30), (200, 100, 0)])
    check(session.show_picture(other), "the screen changes")
    check(session.grab() == other, "the new picture on the screen")


def test_refusal(session, token):
    session.restart_portal_backend(refuse=True)
    cast = ScreenCast(session)
    handle = cast.create_session()
    check(cast.select_sources(handle) == 1, "the refusing chooser refuses SelectSources")  # and the portal ends the session
    handle = cast.create_session()
    check(cast.select_sources(handle, restore_token=token) == 0, "a restore token passes the refusing chooser")
    check(len(cast.start(handle).get("streams", [])) == 1, "a stream through the restore token")
    cast.close(handle)


class VirtualPointer:
    """A pointer of the wlroots virtual-pointer protocol, spoken on the Wayland socket."""

    def __init__(self, session):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(session.runtime, session.wayland_display))
        self.buffer = b""
        self.next_id = 2
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}
        for obj, opcode, body in self._roundtrip():
            if obj == registry and opcode == 0:  # wl_registry.global
                name, interface, version = self._global(body)
                globals_[interface] = (name, version)
        name, _ = globals_["zwlr_virtual_pointer_manager_v1"]
        manager = self._new_id()
        self._send(registry, 0, struct.pack("<I", name) + self._string("zwlr_virtual_pointer_manager_v1")
                   + struct.pack("<II", 1, manager))  # wl_registry.bind
        self.pointer = self._new_id()
        self._send(manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer, the default seat
        self._roundtrip()

    def move_to(self, x, y):
        self._send(self.pointer, 1, struct.pack("<IIIII", 0, x, y, 1280, 720))  # motion_absolute
        self._send(self.pointer, 4, b"")  # frame
        self._roundtrip()

    def close(self):
        self.sock.close()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def _string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def _global(body):
        name, length = struct.unpack_from("<II", body)
        interface = body[8:8 + length - 1].decode()
        version, = struct.unpack_from("<I", body, 8 + length + (-length % 4))
        return name, interface, version

    def _send(self, obj, opcode, body):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(body)) << 16 | opcode) + body)

    def _roundtrip(self):
        """The events up to the answer of a wl_display.sync."""
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))
        events = []
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                events.append((obj, word & 0xffff, self.buffer[8:size]))
                self.buffer = self.buffer[size:]
                if obj == callback:
                    return events
                if obj == 1 and word & 0xffff == 0:  # wl_display.error
                    raise RuntimeError(f"Wayland error {events[-1][2]!r}")
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += data


def test_wev(session):
    wev = session.start_wev()
    pointer = VirtualPointer(session)
    try:
        # wev asks for the pointer when the seat gets one, a moment after our pointer exists.
        for attempt in range(10):
            pointer.move_to(200 + attempt, 300)
            seen = wev.wait_motion(lambda x, y: y == 300, timeout=1)
            if seen:
                break
        check(seen and seen[0] in range(200, 210), f"wev saw the pointer at {seen}")
        pointer.move_to(1000, 100)
        check(wev.wait_motion(lambda x, y: (x, y) == (1000, 100), timeout=10), "wev saw the pointer move to 1000,100")
    finally:
        pointer.close()
        wev.stop()


def main():
    frame_reader = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        picture = os.path.join(folder, "bands.png")
        wayland_session.write_png(picture, wayland_session.bands(BANDS))
        session = WaylandSession(picture)
        try:
            token = []
            for name, run in [("picture", lambda: test_picture(session)),
                              ("cast", lambda: token.append(test_cast(session, frame_reader))),
                              ("other namespace", lambda: test_other_namespace(session)),
                              ("refusal", lambda: test_refusal(session, token[0])),
                              ("show picture", lambda: test_show_picture(session)),
                              ("wev", lambda: test_wev(session))]:
                print(f"- {name}")
                try:
                    run()
                except Exception as e:
                    traceback.print_exc()
                    failures.append(f"{name}: {e}")
            if failures:
                print(session.diagnostics())
        finally:
            session.stop()
        left = session.leftovers()
        if left:
            failures.append(f"processes left running: {left}")
        if os.path.exists(session.root):
            failures.append(f"{session.root} left behind")
    return netlab.report("wayland_session", failures)


if __name__ == "__main__":
    sys.exit(main())
