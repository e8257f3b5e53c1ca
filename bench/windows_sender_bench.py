#!/usr/bin/env python3
"""The Windows sender under Wine beside the Linux sender, on one 1920x1080 X screen.

For each of the three 1920x1080 benchmark pictures shown on the screen, the real Linux
mirabeam-headless and then the real mirabeam-headless.exe under Wine (capturing Wine's
desktop, which is the same X screen, through GDI) cast to a loopback port of this script;
the datagrams that arrive are checked to be media datagrams and counted. Prints frames per
second and CPU milliseconds per frame of each sender: its process tree, for Wine also the
wineserver, and the X server's share. Figures only, never a verdict.

Usage (scripts/bench runs it so):
  tests/support/in_netns.sh env MIRABEAM_WINE_SCREEN=1920x1080 MIRABEAM_WINEPREFIX=build-windows/wine-bench \\
      tests/wine/wine-session python3 bench/windows_sender_bench.py LINUX_HEADLESS WINDOWS_HEADLESS_EXE SHOW_BENCH_PICTURE
The network namespace keeps the media port to this script; wine-session provides DISPLAY,
the Wine prefix and a running wineserver. The Windows program keeps its configuration and
log in that prefix: give the benchmark one of its own (MIRABEAM_WINEPREFIX)."""

import glob
import json
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import netlab  # noqa: E402

PICTURES = ("text-heavy", "photograph", "mixed")
MEDIA_PORT = 20000
WARMUP_SECONDS = 1.5
MEASURED_SECONDS = 5.0
# The configuration takes any unsigned 32-bit frame rate (the settings view offers 15 to 60);
# at the largest the pacing interval is 0 and the sender starts each pass at once.
UNPACED_FPS = 2**32 - 1
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine", "wine-exec")
TICK = os.sysconf("SC_CLK_TCK")


def proc_stat(pid):
    """(parent pid, CPU seconds used so far) of a process; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    return int(fields[1]), (int(fields[11]) + int(fields[12])) / TICK


def parent_pids():
    """{pid: parent pid} of every process."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat:
                parents[int(entry)] = stat[0]
    return parents


def process_tree(root):
    """The process and all its descendants."""
    parents = parent_pids()
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return tree


def cpu_of(pids):
    return sum(stat[1] for stat in map(proc_stat, pids) if stat)


def x_server_pid():
    """The Xvfb that wine-session started: a child of one of this script's ancestors."""
    parents = parent_pids()
    ancestor = os.getpid()
    while ancestor > 1:
        ancestor = parents.get(ancestor, 1)
        for pid, parent in parents.items():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if parent == ancestor and f.read().strip() == "Xvfb":
                        return pid
            except OSError:
                continue
    return None


def in_our_prefix(pid):
    """Whether a process runs in this script's Wine prefix (other sessions have theirs)."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"WINEPREFIX={os.environ.get('WINEPREFIX', '')}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def wineserver_pid():
    """The wineserver of this script's Wine prefix."""
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and in_our_prefix(entry):
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().startswith("wineserver"):
                        return int(entry)
        except OSError:
            continue
    return None


class MediaSink:
    """A UDP socket on the media port that counts the media datagrams reaching it: an
    8-byte header (frame number, payload length) and exactly one JPEG image."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, 33, 16 << 20)  # SO_RCVBUFFORCE
        except OSError:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
        self.sock.bind(("127.0.0.1", MEDIA_PORT))
        self.sock.settimeout(0.1)
        self.lock = threading.Lock()
        self.reset()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def reset(self):
        with self.lock:
            self.count = 0
            self.invalid = 0
            self.numbers = []
            self.sizes = []
            self.last = None

    def _read(self):
        while not self.stop.is_set():
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            valid = len(data) > 8
            if valid:
                number, length = struct.unpack(">II", data[:8])
                jpeg = data[8:]
                valid = length == len(jpeg) and jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9"
            with self.lock:
                if not valid:
                    self.invalid += 1
                    continue
                self.count += 1
                self.numbers.append(number)
                self.sizes.append(length)
                self.last = jpeg

    def frames(self):
        with self.lock:
            return self.count

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()


class Sender:
    """One mirabeam-headless driven over JSON lines."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=env)
        self.replies = {}
        self.cond = threading.Condition()
        self.next_id = 1
        self.ended = False  # its output closed
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                message = json.loads(raw)
            except ValueError:
                continue
            if "id" in message:
                with self.cond:
                    self.replies[message["id"]] = message
                    self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def call(self, cmd, args=None, timeout=20):
        ident = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n").encode())
        self.proc.stdin.flush()
        with self.cond:
            self.cond.wait_for(lambda: ident in self.replies or self.ended, timeout)
            if ident not in self.replies:
                raise RuntimeError(f"no reply to {cmd}" + (f", the program ended ({self.proc.poll()})" if self.ended else ""))
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise RuntimeError(f"{cmd}: {reply['error']}")
        return reply["ok"]

    def close(self):
        """Ends the program: end of input first, then a signal, then a kill."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
        self.reader.join(timeout=5)


def start_linux(exe, folder):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": folder,
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "DISPLAY": os.environ["DISPLAY"],
        "NO_COLOR": "1",
    }
    return Sender([exe], env)


def start_windows(exe, folder):
    return Sender([WINE_EXEC, exe], dict(os.environ))


def linux_logs(folder):
    return os.path.join(folder, "data", "com.velmora.mirabeam", "logs", "mirabeam.log")


def windows_logs(folder):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local", "com.velmora.mirabeam",
                        "logs", "mirabeam.log")


def log_sizes(pattern):
    return {path: os.path.getsize(path) for path in glob.glob(pattern)}


def sender_start_line(pattern, sizes_before):
    """The "Sender thread started" line the program logged since sizes_before."""
    for path in glob.glob(pattern):
        with open(path, "rb") as f:
            f.seek(sizes_before.get(path, 0))
            for line in f.read().decode("utf-8", "replace").splitlines():
                if "Sender thread started" in line:
                    return line.strip()
    return ""


def other_wine_processes(exclude):
    """Wine's own processes of the session (explorer.exe, services.exe...): their command
    lines are Windows paths."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in exclude:
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if f.read(3) == b"C:\\" and in_our_prefix(entry):
                        found.append(int(entry))
            except OSError:
                continue
    return found


def measure(kind, start, logs, exe, sink, x_pid, wineserver):
    """Casts for warm-up plus measured seconds; returns the figures of the measured part
    (no frames and the reason when the program did not cast)."""
    try:
        return cast_figures(kind, start, logs, exe, sink, x_pid, wineserver)
    except (OSError, RuntimeError) as error:
        return {"kind": kind, "frames": 0, "notes": f"({error})"}


def cast_figures(kind, start, logs, exe, sink, x_pid, wineserver):
    folder = tempfile.mkdtemp(prefix=f"mirabeam-bench-{kind}-")
    sizes_before = log_sizes(logs(folder))
    sender = start(exe, folder)
    try:
        config = sender.call("get_config")
        config["cast"]["fps"] = UNPACED_FPS
        sender.call("save_settings", {"config": config})
        sink.reset()
        sender.call("start_cast_manual", {"ip": "127.0.0.1", "port": MEDIA_PORT})
        time.sleep(WARMUP_SECONDS)

        def sample():
            tree = process_tree(sender.proc.pid)
            wine = [wineserver] if wineserver else []
            return (sink.frames(), time.monotonic(), cpu_of(tree), cpu_of(wine), cpu_of([x_pid]),
                    cpu_of(other_wine_processes(tree) if wineserver else []))

        first = sample()
        time.sleep(MEASURED_SECONDS)
        last = sample()
        sender.call("stop_cast")
        time.sleep(0.2)
        with sink.lock:
            numbers, sizes, jpeg, invalid = list(sink.numbers), list(sink.sizes), sink.last, sink.invalid
        log_line = sender_start_line(logs(folder), sizes_before)
    finally:
        sender.close()
        shutil.rmtree(folder, ignore_errors=True)

    frames = last[0] - first[0]
    figures = {"kind": kind, "frames": frames, "invalid": invalid}
    notes = []
    if frames > 0:
        figures["fps"] = frames / (last[1] - first[1])
        figures["own"] = (last[2] - first[2]) * 1000 / frames
        figures["wineserver"] = (last[3] - first[3]) * 1000 / frames
        figures["x"] = (last[4] - first[4]) * 1000 / frames
        figures["total"] = figures["own"] + figures["wineserver"] + figures["x"]
        other = (last[5] - first[5]) * 1000 / frames
        if other >= 0.05:
            notes.append(f"Wine's other processes {other:.2f} ms/frame more")
    if jpeg is not None:
        width, height, *_ = netlab.decode_jpeg(jpeg)
        notes.insert(0, f"{width}x{height}, {statistics.median(sizes) / 1000:.1f} KB median")
        sent = max(numbers) - min(numbers) + 1
        if sent > len(numbers):
            notes.append(f"{sent - len(numbers)} of {sent} frames not arrived")
    if invalid:
        notes.append(f"{invalid} datagrams NOT MEDIA DATAGRAMS")
    if "fps=" not in log_line:
        notes.append("no sender start in its log")
    elif f"fps={UNPACED_FPS}" not in log_line:
        notes.append("SENDER NOT UNPACED: " + log_line[log_line.find("fps="):])
    figures["notes"] = ", ".join(notes)
    return figures


def print_row(picture, f):
    if f["frames"] <= 0:
        print(f"{picture:<12} {f['kind']:<8} no frames arrived {f['notes']}")
        return
    wine = f"{f['wineserver']:>10.2f}" if f["kind"] == "windows" else f"{'-':>10}"
    print(f"{picture:<12} {f['kind']:<8} {f['fps']:>7.1f} {f['own']:>9.2f} {wine} {f['x']:>7.2f} {f['total']:>8.2f}  "
          f"{f['notes']}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    linux_exe, windows_exe, show_picture = (os.path.abspath(a) for a in sys.argv[1:])
    display = os.environ.get("DISPLAY")
    wineserver = wineserver_pid()
    x_pid = x_server_pid()
    if not display or not wineserver or not x_pid:
        sys.exit("windows_sender_bench: run it inside tests/wine/wine-session (no DISPLAY, wineserver or Xvfb)")
    with open(f"/proc/{x_pid}/cmdline", "rb") as f:
        x_args = f.read().decode().split("\0")
    screen = x_args[x_args.index("-screen") + 2] if "-screen" in x_args else "?"
    # A SIGTERM ends the run through the finally blocks, so every program started is ended.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    sink = MediaSink()
    started = time.monotonic()
    try:
        print("Linux sender, then Windows sender under Wine (Wine's GDI is not Windows': an indication only),")
        print(f"casting Xvfb {display} ({screen}) to 127.0.0.1:{MEDIA_PORT}, one after the other;")
        print(f"cast \"fps\" saved as {UNPACED_FPS} (the largest the configuration takes; the settings view offers"
              f" 15-60): the sender never waits, so the figures are the pass's ceiling.")
        print(f"Media datagrams counted at the port over {MEASURED_SECONDS:.0f} s after {WARMUP_SECONDS} s of cast.")
        print("CPU ms per frame from /proc/<pid>/stat: the sender's process tree (Windows: its wine process),"
              " the wineserver, the X server.")
        print(f"{'picture':<12} {'sender':<8} {'fps':>7} {'sender ms':>9} {'wineserver':>10} {'X ms':>7} {'CPU ms':>8}  notes")
        for picture in PICTURES:
            subprocess.run([show_picture, picture], check=True, stderr=subprocess.DEVNULL)
            linux = measure("linux", start_linux, linux_logs, linux_exe, sink, x_pid, None)
            print_row(picture, linux)
            windows = measure("windows", start_windows, windows_logs, windows_exe, sink, x_pid, wineserver)
            print_row("", windows)
            if linux["frames"] > 0 and windows["frames"] > 0:
                print(f"{'':<12} windows/linux: {windows['fps'] / linux['fps']:.2f}x the frame rate at"
                      f" {windows['total'] / linux['total']:.2f}x the CPU per frame")
            sys.stdout.flush()
    finally:
        sink.close()
    print(f"The whole run took {time.monotonic() - started:.0f} s.")


if __name__ == "__main__":
    main()
