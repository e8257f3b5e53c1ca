"""A headless Wayland desktop for end-to-end runs: sway on a virtual 1280x720 output, a
private session bus, PipeWire with WirePlumber, xdg-desktop-portal and its wlroots back
end, so that a client finds the ScreenCast portal and the virtual-pointer and keyboard
protocols as on a real desktop.

Every socket is a file in the session's runtime folder (no abstract sockets: those belong
to one network namespace), so a client started with `ip netns exec <ns> env ...` and the
variables of WaylandSession.env() reaches them all.

sway will not run as root, nor as a root it could go back to: when we are root (real, or of
a user namespace) it runs in a user namespace of its own as uid 1000. Everything that talks
to the bus runs as we do, since D-Bus checks the uid of its peers.

The portal back end gets the screencopy shim (wayland/screencopy_shim.c) preloaded, without
which it cannot cast from a compositor that has no GPU; its path comes from the argument
`shim` or the variable MIRABEAM_SCREENCOPY_SHIM."""

import collections
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

OUTPUT = "HEADLESS-1"
WIDTH, HEIGHT = 1280, 720
PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.wlr"
SWAY_UID = 1000


class Picture(collections.namedtuple("Picture", "width height pixels")):
    """An RGB picture, row by row, three bytes a pixel."""

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])


def write_png(path, picture):
    """Writes an RGB Picture as a PNG (what swaybg reads on every build)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    row = 3 * picture.width
    raw = b"".join(b"\0" + bytes(picture.pixels[y * row:(y + 1) * row]) for y in range(picture.height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    """A Picture of an 8-bit RGB or RGBA PNG without interlacing, else None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, header, idat = 8, None, b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        return None
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if kind else 0):
            a = row[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(row if bpp == 3 else bytes(v for j, v in enumerate(row) if j % 4 != 3))
        previous = row
    return Picture(width, height, b"".join(bytes(r) for r in rows))


def bands(colours, width=WIDTH, height=HEIGHT):
    """A Picture of vertical bands of equal width, one per (r, g, b) colour, left to right."""
    row = bytearray()
    for x in range(width):
        row += bytes(colours[x * len(colours) // width])
    return Picture(width, height, bytes(row) * height)


def parse_ppm(data):
    """A Picture from binary PPM bytes (P6, maxval 255)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return Picture(width, height, data[pos + 1:pos + 1 + 3 * width * height])



def bus_config(address, services):
    """The configuration of a private session bus listening on address (a unix:path=…) that
    starts nothing but what the folder services holds."""
    return f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

def _tail(path, lines=25):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except FileNotFoundError:
        return ""


class Wev:
    """wev, a Wayland event viewer, fullscreen on the output: pointer motion over it comes
    out as lines with surface (= output) coordinates."""

    MOTION = re.compile(r"wl_pointer\] (enter|motion): .*x, y: (-?[\d.]+), (-?[\d.]+)")
    COLOUR = re.compile(r"\x1b\[[0-9;]*m")

    def __init__(self, session):
        self.session = session
        self.cond = threading.Condition()
        self.lines = []
        self.positions = []  # (x, y) of every enter and motion line, in order
        self.proc = session._spawn("wev", ["stdbuf", "-oL", "wev"], session._client_env(), stdout=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not session._wait(self.mapped, 10):
            raise RuntimeError("wev's window did not appear\n" + session.diagnostics())

    def _read(self):
        for raw in self.proc.stdout:
            line = self.COLOUR.sub("", raw.decode(errors="replace"))
            match = self.MOTION.search(line)
            with self.cond:
                self.lines.append(line)
                if match:
                    self.positions.append((float(match.group(2)), float(match.group(3))))
                self.cond.notify_all()

    def mapped(self):
        """Whether sway shows wev's window (fullscreen)."""
        tree = self.session.swaymsg("-t", "get_tree", check=False).stdout
        return '"app_id": "wev"' in tree and '"fullscreen_mode": 1' in tree

    def wait_motion(self, predicate=lambda x, y: True, timeout=10, start=0):
        """The first (x, y) of a pointer enter or motion, from the start-th on (positions
        holds those so far), for which predicate(x, y) holds, waiting up to timeout
        seconds for it; None if there is none."""
        with self.cond:
            found = []

            def seen():
                found[:] = [p for p in self.positions[start:] if predicate(*p)][:1]
                return bool(found)
            self.cond.wait_for(seen, timeout)
            return found[0] if found else None

    def wait_line(self, pattern, timeout=10, start=0):
        """The re.Match of the first output line, from the start-th on, that matches pattern
        (e.g. r"wl_keyboard.*key: 30;"), waiting up to timeout seconds; or None."""
        regex = re.compile(pattern)
        with self.cond:
            found = []

            def seen():
                found[:] = [m for m in map(regex.search, self.lines[start:]) if m][:1]
                return bool(found)
            self.cond.wait_for(seen, timeout)
            return found[0] if found else None

    def stop(self):
        self.session._end(self.proc)


class WaylandSession:
    """The desktop, started by the constructor (a few seconds at most) and ended by stop()
    or at the end of a with block. picture: a PNG (or any file swaybg reads), or a Picture,
    shown stretched as the output's background. refuse: the portal back end's chooser
    refuses every SelectSources (restore tokens still pass)."""

    def __init__(self, picture, shim=None, refuse=False):
        self.shim = shim or os.environ.get("MIRABEAM_SCREENCOPY_SHIM")
        if not self.shim or not os.path.isfile(self.shim):
            raise RuntimeError("the screencopy shim is needed: pass shim= or set MIRABEAM_SCREENCOPY_SHIM")
        self.shim = os.path.abspath(self.shim)
        self._open("mirabeam-wayland-", lambda: self._start(picture, refuse))

    def _open(self, prefix, start):
        """The session's folders and bookkeeping, then start(); a failed start ends what it began."""
        self.procs = []  # (name, Popen), in starting order
        self.ended = []  # those we ended on purpose
        self.root = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.root, 0o755)  # sway, as another uid, reads its config and pictures here
        self.runtime = self._folder("run", 0o700)
        self.logs = self._folder("logs")
        self.home = self._folder("home")
        self.bus_address = "unix:path=" + os.path.join(self.runtime, "bus")
        self.backend = None
        self.wayland_display = None
        self.sway_socket = None
        self._stopped = False
        self._previous_sigterm = None
        if threading.current_thread() is threading.main_thread():
            self._previous_sigterm = signal.getsignal(signal.SIGTERM)
            signal.signal(signal.SIGTERM, self._on_sigterm)
        try:
            start()
        except BaseException:
            self.stop()
            raise

    # --- what clients use -------------------------------------------------------------------

    def env(self):
        """The variables a client of the desktop needs (lay them over its environment)."""
        return {
            "XDG_RUNTIME_DIR": self.runtime,
            "WAYLAND_DISPLAY": self.wayland_display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
        }

    def env_args(self):
        """env() as NAME=value words, for `ip netns exec <ns> env <words> program`."""
        return [f"{k}={v}" for k, v in self.env().items()]

    def show_picture(self, picture, timeout=5):
        """Shows another background (a path or a Picture) and returns once it is on the
        screen: once the screen is the picture when it has the output's size (a Picture or
        an 8-bit PNG), else once the screen has changed and settled. Returns whether it was
        seen (a picture that does not change the screen is not, with another size)."""
        before = self.grab()
        path = self._picture_path(picture)
        self.swaymsg("output", OUTPUT, "bg", path, "stretch")
        return self._wait_shown(path, before, timeout)

    def grab(self, path=None):
        """The screen as a Picture (through grim); also written to path as PPM when given."""
        data = subprocess.run(["grim", "-t", "ppm", "-"], env=self._client_env(), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout
        if path:
            with open(path, "wb") as f:
                f.write(data)
        return parse_ppm(data)

    def start_wev(self):
        """Starts wev fullscreen; returns the Wev (ended by stop() if the test does not)."""
        return Wev(self)

    def swaymsg(self, *args, check=True):
        return subprocess.run(["swaymsg", "-s", self.sway_socket, *args], env=self._client_env(), check=check,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def restart_portal_backend(self, refuse=False):
        """Ends xdg-desktop-portal-wlr and starts it again, with the refusing chooser or not.
        The portal keeps running; casts of the old back end lose their streams."""
        self._end(self.backend)
        self._start_backend(refuse)

    def backend_pid(self):
        return self.backend.pid

    def diagnostics(self):
        """The last lines of every process's error output."""
        parts = []
        for name, proc in self.procs:
            state = "running" if proc.poll() is None else f"exit status {proc.returncode}"
            parts.append(f"--- {name} (pid {proc.pid}, {state}) ---\n{_tail(self._log(name))}")
        return "\n".join(parts)

    def leftovers(self):
        """Pids of processes still running with this session's runtime folder in their
        environment (after stop(): those of the test's own that it did not end)."""
        marker = ("XDG_RUNTIME_DIR=" + self.runtime).encode() + b"\0"
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if marker in f.read():
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def stop(self):
        """Ends every process of the session (the last started first) and removes its folders."""
        if self._stopped:
            return
        self._stopped = True
        for _, proc in reversed(self.procs):
            self._end(proc)
        shutil.rmtree(self.root, ignore_errors=True)
        if self._previous_sigterm is not None and signal.getsignal(signal.SIGTERM) == self._on_sigterm:
            signal.signal(signal.SIGTERM, self._previous_sigterm)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # --- start-up ---------------------------------------------------------------------------

    def _start(self, picture, refuse):
        self._start_sway(picture)
        self._start_bus_and_media()
        self._start_backend(refuse)
        self._spawn("xdg-permission-store", ["/usr/libexec/xdg-permission-store", "--replace"], self._daemon_env())
        self._wait_name("org.freedesktop.impl.portal.PermissionStore")
        portals = self._folder("portals")
        shutil.copy("/usr/share/xdg-desktop-portal/portals/wlr.portal", portals)
        env = self._daemon_env()
        env["XDG_DESKTOP_PORTAL_DIR"] = portals  # none of the machine's other portals
        self._spawn("xdg-desktop-portal", ["/usr/libexec/xdg-desktop-portal", "--replace"], env)
        if not self._wait(lambda: self._screencast_version() is not None, 10):
            raise RuntimeError("the ScreenCast portal does not answer\n" + self.diagnostics())
        # Streams are linked by the session manager: it must be on PipeWire before a cast.
        if not self._wait(self._wireplumber_ready, 10):
            raise RuntimeError("wireplumber did not join pipewire\n" + self.diagnostics())

    def _start_sway(self, picture):
        picture = self._picture_path(picture)
        config = os.path.join(self.root, "sway.conf")
        with open(config, "w") as f:
            f.write(f"""xwayland disable
output {OUTPUT} resolution {WIDTH}x{HEIGHT} position 0 0 bg {picture} stretch
default_border none
default_floating_border none
focus_follows_mouse no
for_window [app_id="^wev$"] fullscreen enable
""")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        }
        command = ["sway", "-c", config]
        if os.geteuid() == 0:
            # Our own uid 0 seen as uid 1000: sway's files stay ours, and it has no root to keep.
            command = ["unshare", "--user", f"--map-user={SWAY_UID}", f"--map-group={SWAY_UID}", *command]
        self._spawn("sway", command, env)

        def up():
            names = os.listdir(self.runtime)
            displays = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            sockets = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            if displays and sockets:
                self.wayland_display, self.sway_socket = displays[0], os.path.join(self.runtime, sockets[0])
                return OUTPUT in self.swaymsg("-t", "get_outputs", check=False).stdout
            return False
        if not self._wait(up, 10):
            raise RuntimeError("sway did not start\n" + self.diagnostics())
        if not self._wait_shown(picture, None, 10):
            raise RuntimeError("sway does not show the picture\n" + self.diagnostics())

    def _start_bus_and_media(self):
        """The private session bus, then PipeWire and WirePlumber on it."""
        self._start_bus()
        self._spawn("pipewire", ["pipewire"], self._daemon_env())
        if not self._wait(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10):
            raise RuntimeError("pipewire did not start\n" + self.diagnostics())
        self._write_wireplumber_config()
        self._spawn("wireplumber", ["wireplumber"], self._daemon_env())

    def _start_bus(self):
        services = self._folder("dbus-services")  # empty: nothing is started behind our back
        config = os.path.join(self.root, "dbus.conf")
        with open(config, "w") as f:
            f.write(bus_config(self.bus_address, services))
        self._spawn("dbus-daemon", ["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile"],
                    self._daemon_env())
        if not self._wait(lambda: self._bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.GetId") is not None, 10):
            raise RuntimeError("the session bus did not start\n" + self.diagnostics())

    def _write_wireplumber_config(self):
        # Debian's setup without Bluetooth (its logind watch ends wireplumber where /run is
        # empty) and without the machine's sound and camera devices.
        folder = os.path.join(self._daemon_env()["XDG_CONFIG_HOME"], "wireplumber")
        os.makedirs(os.path.join(folder, "main.lua.d"))
        with open("/usr/share/wireplumber/wireplumber.conf") as f:
            conf = f.read()
        conf, found = re.subn(r"\{ name = bluetooth\.lua, type = config/lua \}", "", conf)
        if not found:
            raise RuntimeError("unexpected /usr/share/wireplumber/wireplumber.conf")
        with open(os.path.join(folder, "wireplumber.conf"), "w") as f:
            f.write(conf)
        with open(os.path.join(folder, "main.lua.d", "60-no-devices.lua"), "w") as f:
            f.write("alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n")

    def _start_backend(self, refuse):
        config = os.path.join(self.root, "portal-wlr.conf")
        chooser = "chooser_type=simple\nchooser_cmd=/bin/false\n" if refuse else "chooser_type=none\n"
        with open(config, "w") as f:
            f.write(f"[screencast]\noutput_name={OUTPUT}\n{chooser}")
        env = self._daemon_env()
        env["LD_PRELOAD"] = self.shim
        self.backend = self._spawn("xdg-desktop-portal-wlr", ["/usr/libexec/xdg-desktop-portal-wlr", "-c", config],
                                   env)
        self._wait_name(BACKEND_NAME)

    # --- helpers ----------------------------------------------------------------------------

    def _folder(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.mkdir(path, mode)
        os.chmod(path, mode)
        return path

    def _wait_shown(self, path, before, timeout):
        expected = read_png(path) if path.endswith(".png") else None
        if expected and (expected.width, expected.height) == (WIDTH, HEIGHT):
            return self._wait(lambda: self.grab() == expected, timeout)
        # sway ends the old swaybg before the new one draws: the screen goes grey first.
        last = [before]
        blank = bytes([63]) * (3 * WIDTH * HEIGHT)

        def settled():
            screen = self.grab()
            done = screen == last[0] and screen != before and screen.pixels != blank
            last[0] = screen
            if not done:
                time.sleep(0.1)
            return done
        return self._wait(settled, timeout)

    def _picture_path(self, picture):
        if isinstance(picture, Picture):
            fd, path = tempfile.mkstemp(suffix=".png", dir=self.root)
            os.close(fd)
            write_png(path, picture)
            picture = path
        return os.path.abspath(picture)

    def _client_env(self):
        env = dict(os.environ)
        env.update(self.env())
        return env

    def _daemon_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.runtime, "no-system-bus"),
            "GSETTINGS_BACKEND": "memory",
            "GIO_USE_VFS": "local",
        }
        env.update(self.env())
        return env

    def _log(self, name):
        return os.path.join(self.logs, name + ".log")

    def _spawn(self, name, command, env, stdout=subprocess.DEVNULL):
        # Each in a process group of its own, ended as a whole (sway's swaybg with it).
        with open(self._log(name), "ab") as log:
            proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=log,
                                    start_new_session=True)
        self.procs.append((name, proc))
        return proc

    def _end(self, proc, timeout=5):
        if proc is None:
            return
        self.ended.append(proc)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=timeout)
                break
            except subprocess.TimeoutExpired:
                continue
        proc.wait()
        # Wait for the rest of its group (which the kernel names by the leader's pid) too.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.02)
        else:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def _wait(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return True
            for name, proc in self.procs:
                if proc not in self.ended and proc.poll() is not None:
                    raise RuntimeError(f"{name} ended (status {proc.returncode})\n" + self.diagnostics())
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def _bus_call(self, dest, path, method, *args):
        """The reply of a D-Bus call as dbus-send prints it, or None when it fails."""
        result = subprocess.run(["dbus-send", "--bus=" + self.bus_address, "--print-reply", "--dest=" + dest, path,
                                 method, *args], env=self._client_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        return result.stdout if result.returncode == 0 else None

    def _wait_name(self, name):
        def owned():
            reply = self._bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                   "string:" + name)
            return reply is not None and "boolean true" in reply
        if not self._wait(owned, 10):
            raise RuntimeError(f"nobody took the bus name {name}\n" + self.diagnostics())

    def _screencast_version(self):
        reply = self._bus_call(PORTAL_NAME, PORTAL_PATH, "org.freedesktop.DBus.Properties.Get",
                               "string:org.freedesktop.portal.ScreenCast", "string:version")
        match = re.search(r"uint32 (\d+)", reply or "")
        return int(match.group(1)) if match else None

    def _wireplumber_ready(self):
        result = subprocess.run(["pw-cli", "ls", "Client"], env=self._daemon_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        return "WirePlumber" in result.stdout

    def _on_sigterm(self, signum, frame):
        self.stop()
        previous = self._previous_sigterm
        if callable(previous):
            previous(signum, frame)
        os._exit(143)
