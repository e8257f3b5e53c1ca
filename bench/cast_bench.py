#!/usr/bin/env python3
"""Cast figures on two namespace hosts: delivered frames per second at fps 30 and 60,
pass-to-event latency, and the receiver's ceiling under a blast of 60 KB frames.

Usage: cast_bench.py <path to mirabeam-headless>   (root; prints figures, never fails on them)"""

import datetime
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import netlab  # noqa: E402

CAST_SECONDS = 6


def log_times(text, pattern):
    """{frame number: wall-clock seconds} of the log lines matching pattern (group 1 = number)."""
    found = {}
    for line in text.splitlines():
        m = re.search(pattern, line)
        if m:
            stamp = datetime.datetime.strptime(line[:26] + "+0000", "%Y-%m-%dT%H:%M:%S.%f%z")
            found[int(m.group(1))] = stamp.timestamp()
    return found


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def changing_picture(display, stop):
    """A plaid root window whose colours change ten times a second."""
    colours = ["#3366cc", "#cc6633", "#33cc66", "#cccc33", "#6633cc", "#888888"]
    i = 0
    while not stop.is_set():
        subprocess.run(["xsetroot", "-display", display, "-mod", "7", "5", "-fg", colours[i % 6], "-bg",
                        colours[(i + 2) % 6]], check=False)
        i += 1
        time.sleep(0.1)


def measure_cast(a, b, fps):
    config = a.call("get_config")
    config["cast"]["fps"] = fps
    a.call("save_settings", {"config": config})
    a_log_start = len(a.log_text())
    b_log_start = len(b.log_text())
    events_before = b.count_events("receiver-frame")
    wall_offset = time.time() - time.monotonic()

    a.call("start_cast_manual", {"ip": b.address, "port": 20000})
    time.sleep(CAST_SECONDS)
    a.call("stop_cast")
    time.sleep(0.5)

    with b.cond:
        frame_events = [t for (t, n, _) in b.event_log if n == "receiver-frame"][events_before:]
    passes = log_times(a.log_text()[a_log_start:], r"Pass started for frame #(\d+)")
    received = re.findall(r"Received frame #(\d+)", b.log_text()[b_log_start:])
    # One event per accepted datagram, in the order of the log lines.
    latencies = []
    for number, event_time in zip((int(n) for n in received), frame_events):
        if number in passes:
            latencies.append((event_time + wall_offset - passes[number]) * 1000)
    # Frames per second over the steady middle of the run.
    steady = [t for t in frame_events if frame_events[0] + 1 <= t <= frame_events[0] + CAST_SECONDS - 1]
    delivered = len(steady) / (CAST_SECONDS - 2) if steady else 0
    sizes = re.findall(r"Received frame #\d+: (\d+) bytes", b.log_text()[b_log_start:])
    return delivered, latencies, [int(s) for s in sizes]


def blast(b_address, netns, seconds=3.0):
    """Sends pre-made 60 KB frames as fast as one sender can; returns datagrams sent."""
    code = f"""
import socket, struct, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
payload = bytes([0xFF, 0xD8]) + bytes(range(256)) * 234 + bytes([0xFF, 0xD9])
n = 0
end = time.monotonic() + {seconds}
while time.monotonic() < end:
    for _ in range(64):
        s.sendto(struct.pack(">II", n, len(payload)) + payload, ("{b_address}", 20000))
        n += 1
print(n)
"""
    out = subprocess.run(["ip", "netns", "exec", netns, sys.executable, "-c", code], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return int(out.strip())


def main():
    exe = sys.argv[1]
    screen = netlab.Xvfb("1920x1080")
    stop = threading.Event()
    painter = threading.Thread(target=changing_picture, args=(screen.display, stop), daemon=True)
    painter.start()
    try:
        with netlab.Lab("ab", exe) as lab:
            a = lab.start("a", display=screen.display, log_filter="info,mirabeam_lib::cast=trace")
            b = lab.start("b")
            b.call("start_receiver")
            time.sleep(0.3)
            print("Cast from A (Xvfb 1920x1080, changing plaid picture) to B over a bridge")
            print(f"{'fps':>4} {'delivered/s':>12} {'latency median ms':>18} {'p95 ms':>8} {'frame KB':>9}")
            for fps in (30, 60):
                delivered, latencies, sizes = measure_cast(a, b, fps)
                lat = sorted(latencies)
                median = statistics.median(lat) if lat else float("nan")
                p95 = lat[int(len(lat) * 0.95)] if lat else float("nan")
                kb = statistics.median(sizes) / 1000 if sizes else 0
                print(f"{fps:>4} {delivered:>12.1f} {median:>18.1f} {p95:>8.1f} {kb:>9.1f}")

            events_before = b.count_events("receiver-frame")
            cpu_before = cpu_seconds(b.pid())
            started = time.monotonic()
            sent = blast(b.address, a.netns)
            b.wait_for(lambda: False, timeout=1.0)  # let the queue drain
            elapsed = time.monotonic() - started
            handed_on = b.count_events("receiver-frame") - events_before
            cpu = cpu_seconds(b.pid()) - cpu_before
            print()
            print("Receiver ceiling: a test peer blasts 60 KB frames for 3 s")
            print(f"  sent {sent} datagrams ({sent / 3:.0f}/s), handed on {handed_on} ({handed_on / 3:.0f}/s over the blast),"
                  f" lost {sent - handed_on} ({100 * (sent - handed_on) / max(sent, 1):.1f} %)")
            print(f"  receiver CPU {cpu:.2f} s in {elapsed:.1f} s = {1000 * cpu / max(handed_on, 1):.2f} CPU-ms per frame")
    finally:
        stop.set()
        painter.join()
        screen.stop()


if __name__ == "__main__":
    main()
