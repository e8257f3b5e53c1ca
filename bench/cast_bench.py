#!/usr/bin/env python3
"""Cast figures on two namespace hosts: delivered frames per second at fps 30 and 60,
pass-to-event latency, bytes per frame and CPU per frame for one-datagram and split frames,
the sender's CPU on a still screen against a changing one, and the receiver's ceiling under
a blast of 60 KB frames.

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


def measure_cast(a, b, fps, split=False):
    config = a.call("get_config")
    config["cast"]["fps"] = fps
    if split:
        config["cast"]["manual_split_frames"] = True
    else:
        config["cast"].pop("manual_split_frames", None)
    a.call("save_settings", {"config": config})
    cpu_a, cpu_b = cpu_seconds(a.pid()), cpu_seconds(b.pid())
    a_log_start = len(a.log_text())
    b_log_start = len(b.log_text())
    events_before = b.count_events("receiver-frame")

    a.call("start_cast_manual", {"ip": b.address, "port": 20000})
    time.sleep(CAST_SECONDS)
    sent = a.call("get_cast_status")["frame_count"]
    a.call("stop_cast")
    time.sleep(0.5)
    cpu = ((cpu_seconds(a.pid()) - cpu_a) * 1000 / max(sent, 1), (cpu_seconds(b.pid()) - cpu_b) * 1000 / max(sent, 1))

    with b.cond:
        frame_events = [t for (t, n, _) in b.event_log if n == "receiver-frame"][events_before:]
    passes = log_times(a.log_text()[a_log_start:], r"Pass started for frame #(\d+)")
    # The receiver logs a few frames a second, each with its own time: those are measured.
    received = log_times(b.log_text()[b_log_start:], r"Received frame #(\d+)")
    latencies = [(received[n] - passes[n]) * 1000 for n in received if n in passes]
    # Frames per second over the steady middle of the run.
    steady = [t for t in frame_events if frame_events[0] + 1 <= t <= frame_events[0] + CAST_SECONDS - 1]
    delivered = len(steady) / (CAST_SECONDS - 2) if steady else 0
    sizes = re.findall(r"Received frame #\d+: (\d+) bytes", b.log_text()[b_log_start:])
    return delivered, latencies, [int(s) for s in sizes], cpu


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
            print("Cast from A (Xvfb 1920x1080, plaid picture changing 10 times a second) to B over a bridge")
            print(f"{'path':>6} {'fps':>4} {'delivered/s':>12} {'latency median ms':>18} {'p95 ms':>8} {'frame KB':>9}"
                  f" {'A CPU-ms/frame':>15} {'B CPU-ms/frame':>15}")
            for split in (False, True):
                for fps in (30, 60):
                    delivered, latencies, sizes, cpu = measure_cast(a, b, fps, split)
                    lat = sorted(latencies)
                    median = statistics.median(lat) if lat else float("nan")
                    p95 = lat[int(len(lat) * 0.95)] if lat else float("nan")
                    kb = statistics.median(sizes) / 1000 if sizes else 0
                    print(f"{'split' if split else 'one':>6} {fps:>4} {delivered:>12.1f} {median:>18.1f} {p95:>8.1f}"
                          f" {kb:>9.1f} {cpu[0]:>15.2f} {cpu[1]:>15.2f}")

            # The sender's CPU per second while the screen stands still, then while it changes.
            a.call("start_cast_manual", {"ip": b.address, "port": 20000})
            idle = []
            for still in (True, False):
                if still:
                    stop.set()
                    painter.join()
                else:
                    stop.clear()
                    painter = threading.Thread(target=changing_picture, args=(screen.display, stop), daemon=True)
                    painter.start()
                time.sleep(1.0)
                before = cpu_seconds(a.pid())
                time.sleep(3.0)
                idle.append((cpu_seconds(a.pid()) - before) / 3.0 * 1000)
            a.call("stop_cast")
            print(f"Sender CPU: still screen {idle[0]:.1f} CPU-ms/s, changing screen {idle[1]:.1f} CPU-ms/s"
                  f" ({idle[0] / max(idle[1], 1e-9):.2f} of it)")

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
