"""A headless GNOME compositor for end-to-end runs: mutter 43 on a virtual 1280x720 monitor,
without a GPU and without gnome-shell, on a private session bus with PipeWire and
WirePlumber, and optionally xdg-desktop-portal with its GNOME back end.

It reuses WaylandSession (../wayland_session.py) for the bus, PipeWire, WirePlumber and the
handling of processes; only the compositor and the portals differ. mutter runs as we do
(root of the user namespace is fine for it), so unlike sway it needs no namespace of its own.

mutter offers org.gnome.Mutter.ScreenCast and org.gnome.Mutter.RemoteDesktop itself: these
need no portal and no dialog. The portal's ScreenCast on GNOME goes through a chooser dialog
of xdg-desktop-portal-gnome (see NOTES.md beside this file)."""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import wayland_session  # noqa: E402
from wayland_session import WaylandSession  # noqa: E402

WIDTH, HEIGHT = wayland_session.WIDTH, wayland_session.HEIGHT
MUTTER_SCREENCAST = "org.gnome.Mutter.ScreenCast"
MUTTER_REMOTEDESKTOP = "org.gnome.Mutter.RemoteDesktop"
GNOME_BACKEND = "org.freedesktop.impl.portal.desktop.gnome"


class GnomeSession(WaylandSession):
    """mutter and the rest, started by the constructor and ended by stop() (or a with block).
    portal: also start xdg-desktop-portal with the gnome (and gtk) back ends."""

    def __init__(self, portal=False):
        self.mutter = None
        self._open("mirabeam-gnome-", lambda: self._start_gnome(portal))

    def env(self):
        return {
            "XDG_RUNTIME_DIR": self.runtime,
            "WAYLAND_DISPLAY": self.wayland_display or "wayland-0",
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "GNOME",
        }

    def _start_gnome(self, portal):
        self._start_bus_and_media()
        # mutter after PipeWire: it connects to PipeWire when a cast starts, not before.
        self.mutter = self._spawn("mutter", ["mutter", "--headless", "--wayland", "--no-x11",
                                             "--virtual-monitor", f"{WIDTH}x{HEIGHT}"], self._daemon_env())
        if not self._wait(lambda: os.path.exists(os.path.join(self.runtime, "wayland-0")), 10):
            raise RuntimeError("mutter did not start\n" + self.diagnostics())
        self.wayland_display = "wayland-0"
        self._wait_name(MUTTER_SCREENCAST)
        self._wait_name(MUTTER_REMOTEDESKTOP)
        if portal:
            self._spawn("xdg-permission-store", ["/usr/libexec/xdg-permission-store", "--replace"],
                        self._daemon_env())
            self._wait_name("org.freedesktop.impl.portal.PermissionStore")
            self.backend = self._spawn("xdg-desktop-portal-gnome", ["/usr/libexec/xdg-desktop-portal-gnome"],
                                       self._daemon_env())
            self._wait_name(GNOME_BACKEND)
            portals = self._folder("portals")
            for name in ("gnome.portal", "gtk.portal"):
                shutil.copy("/usr/share/xdg-desktop-portal/portals/" + name, portals)
            env = self._daemon_env()
            env["XDG_DESKTOP_PORTAL_DIR"] = portals
            self._spawn("xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal", "--replace"], env)
            self._wait_name(wayland_session.PORTAL_NAME)
        if not self._wait(self._wireplumber_ready, 10):
            raise RuntimeError("wireplumber did not join pipewire\n" + self.diagnostics())

    def pipewire_socket(self):
        return os.path.join(self.runtime, "pipewire-0")

    def pipewire_fd(self):
        """A new connection to the PipeWire daemon, as a file descriptor (what a portal's
        OpenPipeWireRemote hands out, here without the portal)."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(self.pipewire_socket())
        return sock.detach()

    def start_bands(self, colours):
        """Starts a fullscreen window of vertical bands of the (r, g, b) colours
        (bands_window.py) and returns it once it is drawn."""
        return BandsWindow(self, colours)


class BandsWindow:
    """bands_window.py on the session's display; lines holds what it printed, in order."""

    def __init__(self, session, colours):
        self.session = session
        self.cond = threading.Condition()
        self.lines = []
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bands_window.py")
        self.proc = session._spawn("bands", [sys.executable, script, *("%02x%02x%02x" % c for c in colours)],
                                   session._client_env(), stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()
        if not self.wait_line(lambda line: line.startswith("ready"), 15):
            raise RuntimeError("the window was not drawn\n" + session.diagnostics())

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode(errors="replace").strip())
                self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.lines)

    def wait_line(self, predicate, timeout=10, start=0):
        """The first line from the start-th on for which predicate holds, or None."""
        with self.cond:
            found = []

            def seen():
                found[:] = [line for line in self.lines[start:] if predicate(line)][:1]
                return bool(found)
            self.cond.wait_for(seen, timeout)
            return found[0] if found else None

    def since(self, mark):
        with self.cond:
            return list(self.lines[mark:])

    def stop(self):
        self.session._end(self.proc)


MONITOR = "Meta-0"  # the connector of mutter's virtual monitor
BTN_LEFT = 0x110
CURSOR_HIDDEN, CURSOR_EMBEDDED, CURSOR_METADATA = 0, 1, 2


def _dbus():
    import dbus
    import dbus.mainloop.glib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    return dbus


def mutter_record(bus, session_path, connector=MONITOR, cursor_mode=CURSOR_EMBEDDED, start=None):
    """Records a monitor in a org.gnome.Mutter.ScreenCast session; start() (the session's
    Start, or its remote desktop session's) is called, and (stream path, PipeWire node) is
    returned once mutter announces the node."""
    dbus = _dbus()
    from gi.repository import GLib
    session = dbus.Interface(bus.get_object(MUTTER_SCREENCAST, session_path), MUTTER_SCREENCAST + ".Session")
    stream = session.RecordMonitor(connector, {"cursor-mode": dbus.UInt32(cursor_mode)})
    found, loop = {}, GLib.MainLoop()

    def added(node):
        found["node"] = int(node)
        loop.quit()
    match = bus.add_signal_receiver(added, "PipeWireStreamAdded", MUTTER_SCREENCAST + ".Stream", None, stream)
    (start or session.Start)()
    GLib.timeout_add_seconds(5, loop.quit)
    loop.run()
    match.remove()
    if "node" not in found:
        raise RuntimeError("mutter announced no PipeWire stream")
    return str(stream), found["node"]


class MutterCast:
    """A cast of the monitor through org.gnome.Mutter.ScreenCast alone (no portal)."""

    def __init__(self, session, cursor_mode=CURSOR_EMBEDDED):
        dbus = _dbus()
        self.bus = dbus.bus.BusConnection(session.bus_address)
        screencast = dbus.Interface(self.bus.get_object(MUTTER_SCREENCAST, "/org/gnome/Mutter/ScreenCast"),
                                    MUTTER_SCREENCAST)
        self.path = screencast.CreateSession({})
        self.stream, self.node = mutter_record(self.bus, self.path, cursor_mode=cursor_mode)

    def stop(self):
        self.bus.get_object(MUTTER_SCREENCAST, self.path).Stop(dbus_interface=MUTTER_SCREENCAST + ".Session")
        self.bus.close()


class MutterRemote:
    """A org.gnome.Mutter.RemoteDesktop session with a cast of the monitor bound to it (the
    stream that absolute motion is relative to): the desktop's own user, as a test drives it."""

    def __init__(self, session, frame_reader):
        dbus = _dbus()
        self.session, self.frame_reader = session, frame_reader
        self.bus = dbus.bus.BusConnection(session.bus_address)
        remote = dbus.Interface(self.bus.get_object(MUTTER_REMOTEDESKTOP, "/org/gnome/Mutter/RemoteDesktop"),
                                MUTTER_REMOTEDESKTOP)
        self.path = remote.CreateSession()
        obj = self.bus.get_object(MUTTER_REMOTEDESKTOP, self.path)
        self.remote = dbus.Interface(obj, MUTTER_REMOTEDESKTOP + ".Session")
        session_id = obj.Get(MUTTER_REMOTEDESKTOP + ".Session", "SessionId",
                             dbus_interface="org.freedesktop.DBus.Properties")
        screencast = dbus.Interface(self.bus.get_object(MUTTER_SCREENCAST, "/org/gnome/Mutter/ScreenCast"),
                                    MUTTER_SCREENCAST)
        cast = screencast.CreateSession({"remote-desktop-session-id": session_id})
        self.stream, self.node = mutter_record(self.bus, cast, start=self.remote.Start)

    def move_to(self, x, y):
        self.remote.NotifyPointerMotionAbsolute(self.stream, float(x), float(y))

    def move_by(self, dx, dy):
        self.remote.NotifyPointerMotionRelative(float(dx), float(dy))

    def click(self, x, y):
        self.move_to(x, y)
        time.sleep(0.2)
        self.remote.NotifyPointerButton(BTN_LEFT, True)
        self.remote.NotifyPointerButton(BTN_LEFT, False)

    def key(self, evdev_code):
        self.remote.NotifyKeyboardKeycode(evdev_code, True)
        self.remote.NotifyKeyboardKeycode(evdev_code, False)

    def pixels(self, points):
        """((width, height), [(r, g, b) at each (x, y)]) of the screen now, read from the cast
        by the frame reader (wayland/frame_reader.c) on a connection of our own."""
        fd = self.session.pipewire_fd()
        try:
            reader = subprocess.run([self.frame_reader, str(fd), str(self.node), *(f"{x},{y}" for x, y in points)],
                                    pass_fds=(fd,), timeout=30, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, env=self.session._client_env())
        finally:
            os.close(fd)
        if reader.returncode != 0:
            raise RuntimeError(f"no frame from mutter's cast: {reader.stdout}{reader.stderr}")
        words = reader.stdout.split()
        return (int(words[0]), int(words[1])), [tuple(int(c) for c in w.split(",")) for w in words[2:]]

    def wait_pixel(self, point, colour, timeout=10):
        """Waits until the pixel at point is colour (an (r, g, b), or a predicate of one)."""
        deadline = time.monotonic() + timeout
        wanted = colour if callable(colour) else lambda rgb: rgb == colour
        while True:
            if wanted(self.pixels([point])[1][0]):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)

    # The dialogs of xdg-desktop-portal-gnome 43 on the 1280x720 monitor: centred, with the
    # Share button at the top right. A test answers them as a user would, by clicking.
    #
    # A screen cast asked with persist_mode: a list of monitors and a "Remember this
    # selection" box (the dialog is taller without it); Share is pale until the monitor's
    # row is chosen, then blue.
    SHARE = (840, 232)
    SHARE_PROBE = (818, 222)
    SHARE_DISABLED = (144, 183, 231)
    SHARE_ENABLED = (53, 132, 228)  # a little lighter under the pointer

    @staticmethod
    def share_enabled(rgb):
        return rgb != MutterRemote.SHARE_DISABLED and rgb[2] > 200 and rgb[0] < 100
    MONITOR_ROW = (640, 386)  # the screen cast's only monitor

    def answer_dialog(self, choice, timeout=10):
        """Waits for the screen cast's dialog, clicks choice (MONITOR_ROW) and then Share;
        fails when the dialog does not look as expected."""
        if not self.wait_pixel(self.SHARE_PROBE, self.SHARE_DISABLED, timeout):
            raise RuntimeError("no portal dialog on the screen")
        time.sleep(0.5)  # mutter's animation of a new window: a click during it may miss
        for _ in range(3):
            self.click(*choice)
            if self.wait_pixel(self.SHARE_PROBE, self.share_enabled, 2):
                break
        else:
            raise RuntimeError("the dialog's Share button does not become active")
        self.click(*self.SHARE)

    # A remote desktop with a screen cast source (no persist_mode: such sessions cannot
    # persist): "Remote desktop", the monitor list with its only monitor chosen already,
    # so Share is blue at once, and an "Allow remote interaction" switch, off, whose white
    # knob turns into the blue of the track when it is switched on.
    REMOTE_DIALOG = {
        (640, 297): (50, 50, 50),  # "Select monitor to share..."
        (640, 346): (235, 235, 235),  # the chosen monitor's row
        (845, 432): (225, 225, 225),  # the switch's track, off
    }
    ALLOW_SWITCH = (830, 432)
    SWITCH_KNOB = (818, 432)
    SWITCH_OFF, SWITCH_ON = (255, 255, 255), (73, 144, 231)

    def answer_remote_desktop_dialog(self, timeout=10):
        """Waits for the remote desktop's dialog, switches on the remote interaction and
        clicks Share; fails, saying what it saw, when the dialog does not look as expected."""
        probes = [self.SHARE_PROBE, *self.REMOTE_DIALOG, self.SWITCH_KNOB]
        wanted = [self.SHARE_ENABLED, *self.REMOTE_DIALOG.values(), self.SWITCH_OFF]

        def expected(seen):
            return self.share_enabled(seen[0]) and seen[1:] == wanted[1:]
        deadline = time.monotonic() + timeout
        while not expected(seen := self.pixels(probes)[1]):
            if time.monotonic() >= deadline:
                raise RuntimeError("no remote desktop dialog of the expected layout: at "
                                   f"{probes} the screen shows {seen}, the dialog {wanted}")
            time.sleep(0.2)
        time.sleep(0.5)  # the animation of a new window
        for _ in range(3):
            self.click(*self.ALLOW_SWITCH)
            if self.wait_pixel(self.SWITCH_KNOB, self.SWITCH_ON, 2):
                break
        else:
            raise RuntimeError(f"the remote interaction switch does not turn on: {self.pixels([self.SWITCH_KNOB])[1]}")
        self.click(*self.SHARE)

    def stop(self):
        self.remote.Stop()
        self.bus.close()
