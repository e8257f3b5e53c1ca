#!/usr/bin/env python3
"""Remote control across hosts on one bridge, every host a real mirabeam-headless.

A casts its Xvfb screen to the receivers B and C; B asks for control, A's user allows it,
and B's pointer and key actions arrive in a window on A's screen (xev). Around that: a
second request while one waits (busy), a host that is no receiver of the cast (refused at
connect), a refusal, the end of the cast ending the grant, a request nobody answers (D, a
second sender with a screen of its own, and C: its 30 s run while the other checks do), and
R, a host in the middle that B takes for the sender (control_relay): B and A then show
different codes.

Usage: control_channel_test.py <path to mirabeam-headless> <path to control_relay>"""

import inspect
import queue
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import netlab

NOT_GRANTED = "反控未授权"
WINDOW = (100, 100, 300, 200)  # xev's window on A's screen: x, y, width, height
ANSWER_TIME = 30.0
SCREEN_A = "1280x720"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def noise_bitmap(path, size=128):
    """A tile of random bits: a root window of it keeps the JPEG large, so the sender
    sends its screen scaled down and frame pixels are not desktop pixels."""
    rng = random.Random(20001)
    bits = ",".join(f"0x{rng.getrandbits(8):02x}" for _ in range(size * size // 8))
    with open(path, "w") as f:
        f.write(f"#define noise_width {size}\n#define noise_height {size}\n"
                f"static unsigned char noise_bits[] = {{\n{bits}}};\n")


class XEvents:
    """xev on a window of a display; its events as dicts with the type, the root
    coordinates, the button and the keysym name."""

    def __init__(self, display, geometry):
        x, y, w, h = geometry
        self.proc = subprocess.Popen(
            ["xev", "-display", display, "-geometry", f"{w}x{h}+{x}+{y}",
             "-event", "structure", "-event", "button", "-event", "keyboard"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # Every event starts with an unindented "<Type> event, ..." line; its fields follow.
        for line in self.proc.stdout:
            with self.cond:
                if " event, " in line and not line[0].isspace():
                    self.events.append({"type": line.split()[0]})
                elif self.events:
                    event = self.events[-1]
                    if m := re.search(r"root:\((-?\d+),(-?\d+)\)", line):
                        event["root"] = (int(m[1]), int(m[2]))
                    if m := re.search(r"\bbutton (\d+)", line):
                        event["button"] = int(m[1])
                    if m := re.search(r"keysym 0x[0-9a-f]+, ([^)]+)\)", line):
                        event["keysym"] = m[1]
                self.cond.notify_all()

    def count(self):
        with self.cond:
            return len(self.events)

    def since(self, mark, types=None):
        with self.cond:
            return [e for e in self.events[mark:] if types is None or e["type"] in types]

    def wait(self, predicate, timeout=5):
        with self.cond:
            return self.cond.wait_for(lambda: predicate(self.events), timeout)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=5)


class Relay:
    """control_relay in R's namespace: A's frames and control connections pass through it."""

    def __init__(self, lab, exe, sender, receiver):
        self.proc = subprocess.Popen(["ip", "netns", "exec", lab.prefix + "r", exe, sender, receiver],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def next_line(self, timeout=10):
        return self.lines.get(timeout=timeout)

    def close(self):
        self.proc.stdin.close()  # the relay's signal to end
        self.proc.wait(timeout=5)


def pointer(display):
    out = netlab.sh("xdotool", "getmouselocation", "--shell", env={"DISPLAY": display}).stdout
    fields = dict(line.split("=", 1) for line in out.split())
    return int(fields["X"]), int(fields["Y"])


def frame_count(host):
    return host.count_events("receiver-frame")


def last_frame_size(host):
    with host.cond:
        payload = next(p for (_, n, p) in reversed(host.event_log) if n == "receiver-frame")
    width, height, *_ = netlab.decode_jpeg(payload.value())
    return width, height


def events_since(host, mark):
    """(name, payload) of the host's events after the first mark ones, frames left out."""
    with host.cond:
        return [(n, p) for (_, n, p) in host.event_log[mark:] if n != "receiver-frame"]


def event_mark(host):
    with host.cond:
        return len(host.event_log)


def remote_states(host, mark):
    return [p for (n, p) in events_since(host, mark) if n == "remote-control"]


def wait_idle(host, mark, timeout=10):
    """The receiver's channel ended after mark: the reason."""
    check(host.wait_for(lambda: any(p["state"] == "idle" for p in remote_states(host, mark)), timeout),
          f"{host.name} goes idle: {remote_states(host, mark)}")
    return next(p for p in remote_states(host, mark) if p["state"] == "idle")["reason"]


def wait_state(host, state, timeout=10):
    check(host.wait_for(lambda: host.call("get_remote_control")["state"] == state, timeout),
          f"{host.name} reaches {state}: {host.call('get_remote_control')}")
    return host.call("get_remote_control")


def wait_frames(host, more=3):
    before = frame_count(host)
    check(host.wait_for(lambda: frame_count(host) >= before + more), f"{host.name} receives frames")


def wait_new_sender(host):
    """host shows a new sender's frames, and long enough that its requests go there: the
    sender it watched before is replaced once it has been quiet for a second."""
    wait_frames(host)
    time.sleep(1.2)
    wait_frames(host)


def request(host, sender):
    """host asks sender for control; the session id sender's dialog gets."""
    requests = sender.count_events("control-request")
    check(host.call("request_remote_control") is None, f"{host.name} asks")
    check(sender.wait_for(lambda: sender.count_events("control-request") > requests),
          f"{sender.name} hears {host.name}'s request")
    return sender.events_named("control-request")[-1][1]


def send(host, message):
    host.call("send_remote_input", {"event": message})


def refused_send(host, message):
    try:
        send(host, message)
    except netlab.CommandError as e:
        return str(e)
    return None


class Scene:
    """What the tests share: the lab, the hosts, the screens and A's xev window."""

    def __init__(self, lab, relay_exe, screen_a, xev):
        self.lab, self.relay_exe = lab, relay_exe
        self.screen_a, self.xev = screen_a, xev
        self.a, self.b, self.c, self.d = (lab.hosts[n] for n in "abcd")
        self.screen_size = tuple(int(v) for v in SCREEN_A.split("x"))

    def frame_point(self, target, frame):
        """A frame point (not on a pixel's edge) under desktop pixel target, and the pixel
        A maps it to: frame pixels scaled by screen size / frame size, whole pixels kept."""
        point = tuple((t + 0.37) * f / s for t, f, s in zip(target, frame, self.screen_size))
        mapped = tuple(int(p * s / f) for p, f, s in zip(point, frame, self.screen_size))
        return point, mapped

    def pointer_message(self, kind, target, frame, **extra):
        (x, y), mapped = self.frame_point(target, frame)
        return {"type": kind, "x": x, "y": y, "frame_width": frame[0], "frame_height": frame[1], **extra}, mapped


def test_granted_receiver_drives_the_sender(s):
    a, b, c = s.a, s.b, s.c
    a.call("discover_devices")
    wanted = {b.address, c.address}
    check(a.wait_for(lambda: wanted <= {d["ip"] for d in a.call("get_discovered_devices")}, timeout=5),
          "A finds B and C")
    ids = [d["id"] for d in a.call("get_discovered_devices") if d["ip"] in wanted]
    a.call("start_cast", {"deviceIds": ids})
    wait_frames(b)
    wait_frames(c)
    frame = last_frame_size(b)
    print(f"  A's {SCREEN_A} screen arrives as {frame[0]}x{frame[1]} frames")

    a_mark, b_mark = event_mark(a), event_mark(b)
    session = request(b, a)
    waiting = wait_state(b, "waiting")
    code = waiting["code"]
    check(re.fullmatch(r"\d{6}", code or ""), f"B shows six digits: {waiting}")
    shown = a.call("get_control_session")
    check(shown == {"session_id": session, "name": socket.gethostname(), "address": b.address,
                    "code": code, "state": "pending"}, f"A's session names B with B's code: {shown} (B: {code})")
    told = [(n, p) for (n, p) in events_since(a, a_mark) if n.startswith("control-")]
    check(told == [("control-session", shown), ("control-request", session)],
          f"A's dialog hears the session first: {told}")

    # C, a receiver of the cast too, asks while B's request waits: refused at once.
    c_mark = event_mark(c)
    c.call("request_remote_control")
    check(wait_idle(c, c_mark) == "busy", f"C's request is refused as busy: {remote_states(c, c_mark)}")
    check(a.count_events("control-request") == 1, "A's user is asked once")
    check(a.call("get_control_session")["session_id"] == session, "B's request still waits")

    # Nothing of B's gets through before the answer.
    start = pointer(s.screen_a.display)
    move, _ = s.pointer_message("mouse_move", (10, 10), frame)
    check(refused_send(b, move) == NOT_GRANTED, "B may not drive before the answer")
    check(pointer(s.screen_a.display) == start, "A's pointer stays")

    a.call("accept_control", {"sessionId": session})
    wait_state(b, "granted")
    check(a.call("get_control_session")["state"] == "granted", "A's session is granted")
    states = [(p["state"], p["code"]) for p in remote_states(b, b_mark)]
    check(states == [("connecting", None), ("waiting", code), ("granted", code)], f"B's states: {states}")

    # A move lands on the pixel under B's frame point.
    move, mapped = s.pointer_message("mouse_move", (903, 517), frame)
    check(mapped != start, "the move goes somewhere new")
    send(b, move)
    check(a.wait_for(lambda: pointer(s.screen_a.display) == mapped),
          f"A's pointer at {mapped}: {pointer(s.screen_a.display)}")

    # A click, keys and a wheel turn in the window on A's screen.
    inside = (WINDOW[0] + 150, WINDOW[1] + 100)
    xev_mark = s.xev.count()
    down, at = s.pointer_message("mouse_down", inside, frame, button=0)
    up, _ = s.pointer_message("mouse_up", inside, frame, button=0)
    wheel, _ = s.pointer_message("mouse_wheel", inside, frame, delta_x=0, delta_y=120)
    keys = [("key_press", 0x41, 0x1E), ("key_release", 0x41, 0x1E),                                   # a
            ("key_press", 0x10, 0x2A), ("key_press", 0x42, 0x30), ("key_release", 0x42, 0x30),  # Shift+B
            ("key_release", 0x10, 0x2A),
            ("key_press", 0x0D, 0x1C), ("key_release", 0x0D, 0x1C),                             # Enter
            ("key_press", 0x26, 0xE048), ("key_release", 0x26, 0xE048)]                         # Up arrow
    send(b, down)
    send(b, up)
    for kind, vk, scan in keys:
        send(b, {"type": kind, "key_code": vk, "scan_code": scan})
    send(b, wheel)

    def arrived(events):
        return any(e["type"] == "ButtonPress" and e.get("button") == 4 for e in events[xev_mark:])

    check(s.xev.wait(arrived), f"the wheel turn arrives: {s.xev.since(xev_mark)}")
    buttons = [(e["type"], e["button"], e["root"]) for e in s.xev.since(xev_mark, ("ButtonPress", "ButtonRelease"))]
    check(buttons[:2] == [("ButtonPress", 1, at), ("ButtonRelease", 1, at)],
          f"the primary button clicks at {at}: {buttons}")
    check(("ButtonPress", 4, at) in buttons[2:], f"delta_y 120 turns the wheel up: {buttons}")
    typed = [e["keysym"] for e in s.xev.since(xev_mark, ("KeyPress",))]
    check(typed == ["a", "Shift_L", "B", "Return", "Up"], f"keys typed on A: {typed}")

    # The end of the cast ends the grant on both sides.
    a_mark = event_mark(a)
    a.call("stop_cast")
    check(wait_idle(b, b_mark) == "ended", f"B's grant ends with the cast: {remote_states(b, b_mark)}")
    after = events_since(a, a_mark)
    check(("control-denied", session) in after, f"A withdraws the grant: {after}")
    check([p for (n, p) in after if n == "control-session"][-1:] == [None], f"A's session is gone: {after}")
    check(a.call("get_control_session") is None, "no session on A")
    check(refused_send(b, move) == NOT_GRANTED, "B may not drive after the end")


def test_host_outside_the_cast_is_refused_at_connect(s):
    a, b, c = s.a, s.b, s.c
    # A casts to B alone now; C still shows A's earlier frames and asks A.
    a.call("start_cast_manual", {"ip": b.address, "port": 20000})
    wait_frames(b)
    start = pointer(s.screen_a.display)
    c_mark = event_mark(c)
    c.call("request_remote_control")
    check(wait_idle(c, c_mark) == "unreachable", f"C cannot open a channel: {remote_states(c, c_mark)}")
    check(f"Control connection from {c.address} refused: not a receiver of this cast" in a.log_text(),
          "A names the refused host")
    check(a.count_events("control-request") == 1 and a.call("get_control_session") is None, "A's user is not asked")
    move, _ = s.pointer_message("mouse_move", (20, 30), last_frame_size(b))
    check(refused_send(c, move) == NOT_GRANTED, "C may not drive")
    check(pointer(s.screen_a.display) == start, "A's pointer stays")


def test_unanswered_request_times_out(s):
    c, d = s.c, s.d
    # D, a second sender, casts to C; C's request there is left to the time-out while the
    # other checks go on.
    d.call("start_cast_manual", {"ip": c.address, "port": 20000})
    wait_new_sender(c)
    c_mark, d_mark = event_mark(c), event_mark(d)
    asked = time.monotonic()
    session = request(c, d)
    wait_state(c, "waiting")
    yield

    check(wait_idle(c, c_mark, timeout=asked + ANSWER_TIME + 10 - time.monotonic()) == "timeout",
          f"refused for want of an answer: {remote_states(c, c_mark)}")
    with c.cond:
        ended = next(t for (t, n, p) in c.event_log[c_mark:] if n == "remote-control" and p["state"] == "idle")
    waited = ended - asked
    check(waited >= ANSWER_TIME, f"not before the time-out ({waited:.1f} s)")
    after = events_since(d, d_mark)
    check(("control-denied", session) in after, f"D's dialog is withdrawn: {after}")
    check([p for (n, p) in after if n == "control-session"][-1] is None, f"D's session is gone: {after}")
    check(f"Control request timed out for session {session}" in d.log_text(), "D logs the time-out")
    print(f"  refused after {waited:.1f} s")
    d.call("stop_cast")


def test_refused_receiver_injects_nothing(s):
    a, b = s.a, s.b
    frame = last_frame_size(b)
    start = pointer(s.screen_a.display)
    xev_mark = s.xev.count()
    b_mark = event_mark(b)
    session = request(b, a)
    wait_state(b, "waiting")
    a.call("reject_control", {"sessionId": session})
    check(wait_idle(b, b_mark) == "refused", f"B hears the refusal: {remote_states(b, b_mark)}")
    check(a.call("get_control_session") is None, "no session on A")

    inside = (WINDOW[0] + 40, WINDOW[1] + 40)
    for message in (s.pointer_message("mouse_move", (700, 100), frame)[0],
                    s.pointer_message("mouse_down", inside, frame, button=0)[0],
                    {"type": "key_press", "key_code": 0x41, "scan_code": 0x1E}):
        check(refused_send(b, message) == NOT_GRANTED, f"B may not send {message['type']}")
    # Asking again at once is refused too.
    b_mark = event_mark(b)
    b.call("request_remote_control")
    check(wait_idle(b, b_mark) == "wait", f"B must wait before asking again: {remote_states(b, b_mark)}")
    check(pointer(s.screen_a.display) == start, "A's pointer stays")
    check(s.xev.since(xev_mark) == [], f"nothing reaches A's window: {s.xev.since(xev_mark)}")
    a.call("stop_cast")


def test_relay_in_the_middle_shows_another_code(s):
    a, b = s.a, s.b
    r_address = s.lab.address("r")
    relay = Relay(s.lab, s.relay_exe, a.address, b.address)
    try:
        check(relay.next_line() == "ready", "the relay listens")
        a.call("start_cast_manual", {"ip": r_address, "port": 20000})
        wait_new_sender(b)  # the cast to B stopped before: these came through R
        frame = last_frame_size(b)

        b_mark = event_mark(b)
        session = request(b, a)
        b_code = wait_state(b, "waiting")["code"]
        shown = a.call("get_control_session")
        check(shown["address"] == r_address and shown["session_id"] == session, f"A sees R asking: {shown}")
        check(relay.next_line() == f"codes {b_code} {shown['code']}", "the relay's two handshakes")
        check(re.fullmatch(r"\d{6}", shown["code"]) and shown["code"] != b_code,
              f"B and A show different codes: {b_code} / {shown['code']}")

        # Whoever allows it without comparing the codes hands control to the relay's client.
        a.call("accept_control", {"sessionId": session})
        wait_state(b, "granted")
        move, mapped = s.pointer_message("mouse_move", (1111, 222), frame)
        send(b, move)
        check(a.wait_for(lambda: pointer(s.screen_a.display) == mapped), "B's move passes the relay")
        a.call("stop_cast")
        check(wait_idle(b, b_mark) == "ended", f"the end reaches B: {remote_states(b, b_mark)}")
    finally:
        relay.close()


TESTS = (test_granted_receiver_drives_the_sender, test_host_outside_the_cast_is_refused_at_connect,
         test_unanswered_request_times_out, test_refused_receiver_injects_nothing,
         test_relay_in_the_middle_shows_another_code)


def main():
    exe, relay_exe = sys.argv[1], sys.argv[2]
    screen_a = netlab.Xvfb(SCREEN_A)
    screen_d = netlab.Xvfb("640x360")
    xev = None
    results = {}
    try:
        with tempfile.NamedTemporaryFile(suffix=".xbm") as bitmap:
            noise_bitmap(bitmap.name)
            netlab.sh("xsetroot", "-display", screen_a.display, "-bitmap", bitmap.name,
                      "-fg", "#3366cc", "-bg", "#f0c020")
        netlab.sh("xsetroot", "-display", screen_d.display, "-solid", "#208040")
        xev = XEvents(screen_a.display, WINDOW)
        check(xev.wait(lambda events: any(e["type"] == "MapNotify" for e in events)), "xev's window is shown")
        with netlab.Lab("abcdr", exe) as lab:
            lab.start("a", display=screen_a.display)
            for name in "bc":
                lab.start(name).call("start_receiver")
            lab.start("d", display=screen_d.display)
            scene = Scene(lab, relay_exe, screen_a, xev)

            def attempt(step):
                try:
                    step()
                    return True
                except Exception:
                    traceback.print_exc()
                    for host in (scene.a, scene.d):
                        host.call("stop_cast")  # leave no cast behind for the next test
                    return False

            def report(name):
                print(f"[{'  OK  ' if results[name] else ' FAIL '}] {name}", flush=True)

            # A test written as a generator waits at its yield while the tests after it run.
            paused = []
            for test in TESTS:
                name = test.__name__
                print(f"[ RUN  ] {name}", flush=True)
                if inspect.isgeneratorfunction(test):
                    steps = test(scene)
                    if attempt(lambda: next(steps)):
                        print(f"[ WAIT ] {name}", flush=True)
                        paused.append((name, steps))
                        continue
                    results[name] = False
                else:
                    results[name] = attempt(lambda: test(scene))
                report(name)
            for name, steps in paused:
                print(f"[ RUN  ] {name} (resumed)", flush=True)
                results[name] = attempt(lambda: next(steps, None))
                report(name)
    finally:
        if xev:
            xev.close()
        screen_a.stop()
        screen_d.stop()
    passed = sum(results.values())
    failed = len(TESTS) - passed
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
