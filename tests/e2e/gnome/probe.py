#!/usr/bin/env python3
"""Prints what the headless GNOME desktop (gnome_session.py) offers a screen-casting client:
the portal's interfaces and versions, and what mutter's own cast gives a PipeWire client that
negotiates as Mirabeam does (frame_dump.c): format, buffer type, crop, frames on a still
screen and while the pointer moves, and the cursor in each cursor mode.
  probe.py <frame_dump>     (inside a user namespace with a private /run; see NOTES.md)
Debian's python3 with dbus and gi."""

import os
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gnome_session import CURSOR_HIDDEN, GnomeSession, MutterCast, MutterRemote  # noqa: E402
import wayland_session  # noqa: E402

BANDS = [(204, 51, 51), (51, 204, 51), (51, 51, 204), (240, 240, 240)]


def dump(session, frame_dump, node, seconds, picture, during=None):
    proc = subprocess.Popen([frame_dump, session.pipewire_socket(), str(node), str(seconds), picture],
                            env=session._client_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if during:
        time.sleep(0.5)
        during()
    return proc.communicate()[0].strip().replace("\n", " | ")


def cursor_pixels(picture):
    """Pixels around (600, 300) that are not the window's bands: the cursor drawn in."""
    with open(picture, "rb") as f:
        frame = wayland_session.parse_ppm(f.read())
    return sum(1 for y in range(280, 340) for x in range(590, 650) if frame.pixel(x, y) not in BANDS)


def main():
    frame_dump = os.path.abspath(sys.argv[1])
    with GnomeSession(portal=True) as session:
        bus = dbus.bus.BusConnection(session.bus_address)
        portal = bus.get_object(wayland_session.PORTAL_NAME, wayland_session.PORTAL_PATH)
        for name in ("ScreenCast", "RemoteDesktop", "GlobalShortcuts"):
            interface = "org.freedesktop.portal." + name
            try:
                props = portal.GetAll(interface, dbus_interface=dbus.PROPERTIES_IFACE)
                print(interface, {str(k): int(v) for k, v in props.items()})
            except dbus.DBusException as e:
                print(interface, "absent:", e.get_dbus_message())
        for name, path in (("ScreenCast", "/org/gnome/Mutter/ScreenCast"),
                           ("RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")):
            props = bus.get_object("org.gnome.Mutter." + name, path).GetAll(
                "org.gnome.Mutter." + name, dbus_interface=dbus.PROPERTIES_IFACE)
            print("org.gnome.Mutter." + name, {str(k): int(v) for k, v in props.items()})

        session.start_bands(BANDS)
        remote = MutterRemote(session, None)
        remote.move_to(600, 300)
        time.sleep(1)
        picture = os.path.join(session.root, "frame.ppm")
        print("still screen, 2 s:", dump(session, frame_dump, remote.node, 2, picture))

        def wiggle():
            for _ in range(20):
                remote.move_by(1, 0)
                time.sleep(0.05)
        print("pointer moving, 2 s:", dump(session, frame_dump, remote.node, 2, picture, wiggle))
        for mode, name in enumerate(("hidden", "embedded", "metadata")):
            cast = MutterCast(session, cursor_mode=mode)
            dump(session, frame_dump, cast.node, 1, picture)
            print(f"cursor mode {mode} ({name}): {cursor_pixels(picture)} cursor pixels near the pointer")
            cast.stop()
        cast = MutterCast(session, cursor_mode=CURSOR_HIDDEN)
        dump(session, frame_dump, cast.node, 1, picture)
        with open(picture, "rb") as f:
            frame = wayland_session.parse_ppm(f.read())
        print("the frame (cursor hidden) is the window, pixel for pixel:", frame == wayland_session.bands(BANDS))
        cast.stop()
        remote.stop()


if __name__ == "__main__":
    main()
