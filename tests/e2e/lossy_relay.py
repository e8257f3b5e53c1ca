#!/usr/bin/env python3
"""A lossy link in front of a host's receiver: tc redirects the host's incoming media
datagrams to a tap device, and this relay, reading that tap, drops, reorders and delays
them before handing them back to the host's own stack through the same tap.

Run inside the receiving host's namespace: lossy_relay.py TAP LOSS REORDER DELAY_MS SEED.
Prints "ready <tap MAC>" once the tap exists, and on SIGTERM one JSON line of counts."""

import fcntl
import heapq
import json
import os
import random
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000


def open_tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def main():
    name, loss, reorder, delay_ms, seed = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
    fd = open_tap(name)
    os.system(f"ip link set {name} up")
    with open(f"/sys/class/net/{name}/address") as f:
        mac = bytes.fromhex(f.read().strip().replace(":", ""))
    rng = random.Random(seed)
    counts = {"seen": 0, "dropped": 0, "reordered": 0, "passed": 0}
    due = []  # (release time, sequence, frame)
    held = None  # a frame that waits for the next one to pass it
    sequence = 0
    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    print("ready", mac.hex(), flush=True)

    def release(frame):
        # Addressed to the tap, so the stack takes it as its own; the UDP checksum, which
        # the sending side may have left to offload, is set to "none".
        frame = bytearray(frame)
        frame[0:6] = mac
        if len(frame) >= 34 and frame[12:14] == b"\x08\x00" and frame[23] == 17:
            ihl = (frame[14] & 0x0F) * 4
            frame[14 + ihl + 6:14 + ihl + 8] = b"\x00\x00"
        os.write(fd, bytes(frame))
        counts["passed"] += 1

    while running:
        now = time.monotonic()
        while due and due[0][0] <= now:
            release(heapq.heappop(due)[2])
        timeout = max(0.0, due[0][0] - now) if due else 0.2
        try:
            readable, _, _ = select.select([fd], [], [], timeout)
        except InterruptedError:
            continue
        if not readable:
            continue
        frame = os.read(fd, 65536)
        counts["seen"] += 1
        if rng.random() < loss:
            counts["dropped"] += 1
            continue
        release_at = time.monotonic() + delay_ms / 1000.0
        if held is not None:
            # The held frame goes right after this one: the two swap places.
            sequence += 1
            heapq.heappush(due, (release_at, sequence, frame))
            sequence += 1
            heapq.heappush(due, (release_at, sequence, held))
            held = None
        elif rng.random() < reorder:
            held = frame
            counts["reordered"] += 1
        else:
            sequence += 1
            heapq.heappush(due, (release_at, sequence, frame))
    print(json.dumps(counts), flush=True)


if __name__ == "__main__":
    main()
