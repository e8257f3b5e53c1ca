#!/usr/bin/env python3
"""A cast over a lossy link, on real sockets: A casts a busy screen to B, one of our
receivers, behind a relay that loses 1 % of B's incoming media datagrams, reorders some and
delays all by 2 ms, and to C, a receiver that knows only one-datagram frames.

B gets full-size split frames and shows at least 9 in 10 of them, each exactly one of the
pictures A showed; C gets only one-datagram frames; once the screen stands still, both get
keep-alives only. Usage: lossy_link_test.py <path to mirabeam-headless>"""

import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import netlab

HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = (1280, 720)
TILE = (320, 180)  # xsetroot tiles the root with it
CELL = 4
FG, BG = (40, 40, 40), (230, 230, 230)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def make_tile(seed):
    """Rows of booleans: text-like detail in the upper half, a plain lower half."""
    rng = random.Random(seed)
    cells = [[rng.random() < 0.5 for _ in range(TILE[0] // CELL)] for _ in range(TILE[1] // CELL)]
    return [[y < TILE[1] // 2 and cells[y // CELL][x // CELL] for x in range(TILE[0])] for y in range(TILE[1])]


def write_xbm(tile, path):
    width, height = TILE
    out = [f"#define t_width {width}\n#define t_height {height}\nstatic unsigned char t_bits[] = {{\n"]
    values = []
    for row in tile:
        for start in range(0, width, 8):
            byte = 0
            for bit in range(8):
                if row[start + bit]:
                    byte |= 1 << bit
            values.append(f"0x{byte:02x}")
    out.append(",".join(values) + "};\n")
    with open(path, "w") as f:
        f.write("".join(out))


def distance(frame, tile):
    """Mean absolute difference of a decoded frame from the tiled picture, sampled."""
    width, height, pixels = netlab.decode_jpeg_pixels(frame)
    check((width, height) == SCREEN, f"a full-size frame ({width}x{height})")
    total = count = 0
    for y in range(1, height, 7):
        row = tile[y % TILE[1]]
        for x in range(3, width, 11):
            want = FG[0] if row[x % TILE[0]] else BG[0]
            total += abs(pixels[(y * width + x) * 3] - want)
            count += 1
    return total / count


class Animator(threading.Thread):
    """Shows the pictures one after another on A's screen until stopped."""

    def __init__(self, display, paths):
        super().__init__(daemon=True)
        self.display, self.paths, self.running, self.shown = display, paths, True, 0

    def show(self, path):
        netlab.sh("xsetroot", "-display", self.display, "-bitmap", path, "-fg", "#%02x%02x%02x" % FG,
                  "-bg", "#%02x%02x%02x" % BG)

    def run(self):
        while self.running:
            self.show(self.paths[self.shown % len(self.paths)])
            self.shown += 1
            time.sleep(0.03)


def start_in(lab, name, *command):
    proc = subprocess.Popen(["ip", "netns", "exec", lab.prefix + name, *command], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    check(line.startswith("ready"), f"{command[1]} started in {name}: {line!r}")
    return proc


def finish(proc):
    proc.terminate()
    out, _ = proc.communicate(timeout=10)
    return json.loads(out.strip().splitlines()[-1])


def main():
    exe = sys.argv[1]
    failures = []
    screen = netlab.Xvfb("%dx%d" % SCREEN)
    folder = tempfile.mkdtemp(prefix="mirabeam-lossy-")
    tiles = [make_tile(seed) for seed in range(4)]
    paths = []
    for i, tile in enumerate(tiles):
        paths.append(os.path.join(folder, f"tile{i}.xbm"))
        write_xbm(tile, paths[-1])
    relay = plain = None
    try:
        with netlab.Lab(["a", "b", "c"], exe) as lab:
            a = lab.start("a", display=screen.display)
            b = lab.start("b")
            relay = start_in(lab, "b", sys.executable, os.path.join(HERE, "lossy_relay.py"), "tap0", "0.01", "0.02",
                             "2", "7")
            ns_b = lab.prefix + "b"
            for setting in ("net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.tap0.rp_filter=0"):
                netlab.sh("ip", "netns", "exec", ns_b, "sysctl", "-qw", setting)
            netlab.sh("ip", "netns", "exec", ns_b, "tc", "qdisc", "add", "dev", "eth0", "ingress")
            netlab.sh("ip", "netns", "exec", ns_b, "tc", "filter", "add", "dev", "eth0", "parent", "ffff:",
                      "protocol", "ip", "u32", "match", "ip", "protocol", "17", "0xff", "match", "ip", "dport",
                      "20000", "0xffff", "action", "mirred", "egress", "redirect", "dev", "tap0")
            plain = start_in(lab, "c", sys.executable, os.path.join(HERE, "plain_receiver.py"), lab.address("c"))
            try:
                b.call("start_receiver")
                a.call("discover_devices")
                check(a.wait_for(lambda: len(a.call("get_discovered_devices")) == 2, timeout=5), "A finds B and C")
                ids = [d["id"] for d in a.call("get_discovered_devices")]

                animator = Animator(screen.display, paths)
                animator.show(paths[0])
                animator.start()
                a.call("start_cast", {"deviceIds": ids})
                moving = 8.0
                time.sleep(moving)
                animator.running = False
                animator.join()
                moving_sent = a.call("get_cast_status")["frame_count"]
                moving_shown = b.call("get_receiver_stats")["frames_received"]
                time.sleep(1.0)  # the last change goes out
                idle_from = time.monotonic()
                idle_sent_from = a.call("get_cast_status")["frame_count"]
                idle_shown_from = b.count_events("receiver-frame")
                time.sleep(3.0)
                idle_to = time.monotonic()
                idle_sent = a.call("get_cast_status")["frame_count"] - idle_sent_from
                idle_shown = b.count_events("receiver-frame") - idle_shown_from
                status = a.call("get_cast_status")
                a.call("stop_cast")
                time.sleep(0.3)
                stats = b.call("get_receiver_stats")
                frames = [payload for _, payload in b.events_named("receiver-frame")]
                relay_counts = finish(relay)
                relay = None
                plain_seen = finish(plain)
                plain = None

                print(f"  moving: {moving_sent} frames sent in {moving:.0f} s ({animator.shown} pictures shown),"
                      f" {moving_shown} shown by B; receiver {stats}; relay {relay_counts}")
                print(f"  plain receiver: {len(plain_seen['frames'])} frames, {plain_seen['others']} other datagrams;"
                      f" idle: {idle_sent} sent and {idle_shown} shown in {idle_to - idle_from:.1f} s;"
                      f" sender {status}")
                check(moving_sent >= 60, f"A sent frames at its pace ({moving_sent})")
                check(moving_shown * 10 >= moving_sent * 9, f"B shows 9 in 10 ({moving_shown} of {moving_sent})")
                check(relay_counts["dropped"] > 0 and stats["datagrams_lost"] > 0, "the link lost datagrams, B counted them")
                check(stats["frames_rebuilt"] > 0, "frames rebuilt from parity")
                # Every frame B shows is one of the pictures: never parts of two frames.
                for frame in frames[:: max(1, len(frames) // 12)]:
                    d = sorted(distance(bytes(frame), tile) for tile in tiles)
                    check(d[0] < 20 and d[1] > 2 * d[0] + 20, f"a frame shows one picture (distances {d})")
                check(plain_seen["others"] == 0, f"C got only one-datagram frames ({plain_seen['others']} others)")
                check(len(plain_seen["frames"]) >= moving_sent * 0.9, "C got the frames of the cast")
                numbers = plain_seen["numbers"]
                check(numbers == sorted(numbers) and len(set(numbers)) == len(numbers), "C's frame numbers count up")
                # Still: a keep-alive every half second and nothing else.
                check(2 <= idle_sent <= 9 and 2 <= idle_shown <= 9, f"keep-alives only ({idle_sent}, {idle_shown})")
            finally:
                for proc in (relay, plain):
                    if proc:
                        proc.kill()
    except Exception:
        failures.append(traceback.format_exc())
    finally:
        screen.stop()
    return netlab.report("lossy_link", failures)


if __name__ == "__main__":
    sys.exit(main())
