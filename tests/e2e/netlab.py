"""A small network lab for end-to-end runs: hosts in network namespaces joined by a
bridge, an Xvfb screen, and one mirabeam-headless per host driven over JSON lines.

Needs root (ip netns) and the packages of scripts/debian-packages."""

import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

def sh(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


class Xvfb:
    """An X screen on a display number the server picks, kept after its clients leave."""

    def __init__(self, size="1920x1080"):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset", "-displayfd", str(write_fd)],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Host:
    """One mirabeam-headless in a namespace, with its replies and events.

    Without a lab it runs in the caller's own network namespace. launcher goes before the
    program (e.g. ["wine"]), env is laid over the host's own environment, log_path names the
    log file when it is not in the host's home, and home is a home to use (and keep) instead
    of a fresh one."""

    def __init__(self, lab, name, address, exe, display=None, log_filter="info", launcher=(), env=None,
                 log_path=None, home=None):
        self.name = name
        self.address = address
        self.netns = lab.prefix + name if lab else None
        self.owns_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="mirabeam-" + name + "-")
        self.log_path = log_path or os.path.join(self.home, "data", "com.velmora.mirabeam", "logs", "mirabeam.log")
        own_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "NO_COLOR": "1",
            "MIRABEAM_LOG": log_filter,
        }
        if display:
            own_env["DISPLAY"] = display
        own_env.update(env or {})
        in_netns = ["ip", "netns", "exec", self.netns] if self.netns else []
        self.proc = subprocess.Popen([*in_netns, *launcher, exe], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=own_env)
        self.replies = {}
        self.events = queue.Queue()
        self.event_log = []  # (receive time, name, payload)
        self.cond = threading.Condition()
        self.next_id = 1
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        frame_prefix = b'{"event":"receiver-frame","payload":'
        for raw in self.proc.stdout:
            now = time.monotonic()
            if raw.startswith(frame_prefix):
                # Frames are big: keep the text, decode it only when a test looks at it.
                with self.cond:
                    self.event_log.append((now, "receiver-frame", LazyPayload(raw[len(frame_prefix):-2])))
                    self.cond.notify_all()
                continue
            message = json.loads(raw)
            with self.cond:
                if "event" in message:
                    self.event_log.append((now, message["event"], message["payload"]))
                    self.events.put(message)
                elif "id" in message:
                    self.replies[message["id"]] = message
                self.cond.notify_all()

    def call(self, cmd, args=None, timeout=10):
        with self.cond:
            ident = self.next_id
            self.next_id += 1
        line = json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n"
        self.proc.stdin.write(line.encode())
        self.proc.stdin.flush()
        with self.cond:
            if not self.cond.wait_for(lambda: ident in self.replies, timeout):
                raise TimeoutError(f"{self.name}: no reply to {cmd}")
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise CommandError(reply["error"])
        return reply["ok"]

    def send(self, event):
        """A control message, as a granted receiver's pointer and keys send them."""
        return self.call("send_input_event", {"event": event})

    def events_named(self, name):
        with self.cond:
            return [(t, p.value() if isinstance(p, LazyPayload) else p) for (t, n, p) in self.event_log if n == name]

    def count_events(self, name):
        with self.cond:
            return sum(1 for (_, n, _) in self.event_log if n == name)

    def wait_for(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return True
            time.sleep(0.02)
        return predicate()

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def pid(self):
        """The headless process itself (ip netns exec replaces itself with it)."""
        return self.proc.pid

    def stop(self):
        """Ends the program as its user does (end of input), killing it after 10 s; its exit status."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def close(self):
        self.stop()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)


class CommandError(Exception):
    pass


class LazyPayload:
    def __init__(self, text):
        self.text = text
        self.parsed = None

    def value(self):
        if self.parsed is None:
            self.parsed = json.loads(self.text)
        return self.parsed


class Lab:
    """Hosts named by letter on one or more networks. Each network is a bridge in a switch
    namespace with the subnet 10.77.<k>.0/24 (k from 0); a host gets one veth, eth<k>, on
    every network it is on, with the address 10.77.<k>.<its position in names, from 1>.
    By default every host is on network 0 with a default route, as a LAN host with a
    gateway would be."""

    def __init__(self, names, exe, networks=None, default_route=True):
        self.prefix = f"mb{os.getpid()}-"
        self.names = list(names)
        self.exe = exe
        self.networks = networks if networks is not None else [self.names]
        self.default_route = default_route
        self.hosts = {}
        self.created = []
        previous = signal.getsignal(signal.SIGTERM)
        signal.signal(signal.SIGTERM, lambda *a: (self.close(), previous if callable(previous) else None, os._exit(143)))

    def build(self):
        for name in self.names:
            ns = self.prefix + name
            sh("ip", "netns", "add", ns)
            self.created.append(ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
        for k, members in enumerate(self.networks):
            switch = f"{self.prefix}sw{k}"
            sh("ip", "netns", "add", switch)
            self.created.append(switch)
            sh("ip", "-n", switch, "link", "add", "br0", "type", "bridge")
            sh("ip", "-n", switch, "link", "set", "br0", "up")
            for name in members:
                ns, port, nic = self.prefix + name, f"p{name}{k}", f"eth{k}"
                sh("ip", "-n", ns, "link", "add", nic, "type", "veth", "peer", "name", port, "netns", switch)
                sh("ip", "-n", switch, "link", "set", port, "master", "br0")
                sh("ip", "-n", switch, "link", "set", port, "up")
                sh("ip", "-n", ns, "addr", "add", f"{self.address(name, k)}/24", "brd", "+", "dev", nic)
                sh("ip", "-n", ns, "link", "set", nic, "up")
        if self.default_route:
            for name in self.names:
                k = next(k for k, members in enumerate(self.networks) if name in members)
                sh("ip", "-n", self.prefix + name, "route", "add", "default", "dev", f"eth{k}")
        return self

    def address(self, name, network=None):
        """The host's address on a network (by default the first one it is on)."""
        if network is None:
            network = next(k for k, members in enumerate(self.networks) if name in members)
        return f"10.77.{network}.{self.names.index(name) + 1}"

    def start(self, name, display=None, log_filter="info", exe=None, **options):
        """Starts the host's program (by default the lab's); options go to Host."""
        host = Host(self, name, self.address(name), exe or self.exe, display, log_filter, **options)
        self.hosts[name] = host
        return host

    def close(self):
        for host in list(self.hosts.values()):
            host.close()
        self.hosts.clear()
        for ns in reversed(self.created):
            sh("ip", "netns", "del", ns, check=False)
        self.created.clear()

    def __enter__(self):
        try:
            return self.build()
        except Exception:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()
        return False


def report(name, failures):
    """Prints each failure and the verdict of the script `name`; returns its exit status."""
    for message in failures:
        print(f"FAIL: {message}")
    print(f"{name} " + ("failed" if failures else "passed"))
    return 1 if failures else 0


def decode_jpeg_pixels(data):
    """(width, height, RGB bytes row by row) of a JPEG, through djpeg."""
    out = subprocess.run(["djpeg", "-pnm"], input=bytes(data), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=True).stdout
    fields = []
    pos = 0
    while len(fields) < 4:  # P6 width height maxval
        while out[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not out[end:end + 1].isspace():
            end += 1
        fields.append(out[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, out[pos:pos + width * height * 3]


def decode_jpeg(data):
    """(width, height, mean red, mean green, mean blue) of a JPEG, through djpeg."""
    width, height, pixels = decode_jpeg_pixels(data)
    n = width * height
    return width, height, sum(pixels[0::3]) / n, sum(pixels[1::3]) / n, sum(pixels[2::3]) / n
