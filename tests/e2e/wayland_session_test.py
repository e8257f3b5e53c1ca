#!/usr/bin/env python3
"""The Wayland test desktop itself (wayland_session.py): the picture it shows is the one
grim reads back, its ScreenCast portal hands out a stream that carries frames, the refusing
chooser refuses and a restore token still passes it, and nothing of it is left running.

Needs MIRABEAM_SCREENCOPY_SHIM; a frame reader (wayland/frame_reader.c) as the first
argument when there is one. Debian's python3 (dbus, gi)."""

import os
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
    print(f"  stream node {int(node)}, {dict(properties)}")
    token = str(results.get("restore_token", ""))
    check(token, "a restore token")
    fd = cast.open_pipewire_remote(handle)
    try:
        if frame_reader:
            reader = subprocess.run([frame_reader, str(fd), str(int(node))], pass_fds=(fd,), timeout=30,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            check(reader.returncode == 0, f"a frame of the stream: {reader.stdout}{reader.stderr}")
            words = reader.stdout.split()
            print(f"  frame: {reader.stdout.strip()}")
            check(words[:2] == ["1280", "720"], f"frame size {words[:2]}")
    finally:
        os.close(fd)
    cast.close(handle)
    return token


def test_refusal(session, token):
    session.restart_portal_backend(refuse=True)
    cast = ScreenCast(session)
    handle = cast.create_session()
    check(cast.select_sources(handle) == 1, "the refusing chooser refuses SelectSources")  # and the portal ends the session
    handle = cast.create_session()
    check(cast.select_sources(handle, restore_token=token) == 0, "a restore token passes the refusing chooser")
    check(len(cast.start(handle).get("streams", [])) == 1, "a stream through the restore token")
    cast.close(handle)


def test_wev(session):
    wev = session.start_wev()
    check(wev.wait_motion(timeout=0.5) is None, "no pointer, no motion")
    wev.stop()


def main():
    frame_reader = sys.argv[1] if len(sys.argv) > 1 else None
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        picture = os.path.join(folder, "bands.png")
        wayland_session.write_png(picture, wayland_session.bands(BANDS))
        session = WaylandSession(picture)
        try:
            token = []
            for name, run in [("picture", lambda: test_picture(session)),
                              ("cast", lambda: token.append(test_cast(session, frame_reader))),
                              ("refusal", lambda: test_refusal(session, token[0])),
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
