#!/usr/bin/env python3
"""A receiver that knows only one-datagram frames: it answers discovery as such a receiver
does (no key beyond the usual five) and records what reaches its media port.

Run inside a host's namespace: plain_receiver.py ADDRESS. Prints "ready", and on SIGTERM
one JSON line: the arrival times of the datagrams that were whole one-datagram frames, and
the count of those that were not."""

import json
import select
import signal
import socket
import sys
import time


def main():
    address = sys.argv[1]
    discovery = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    discovery.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    discovery.bind(("0.0.0.0", 19999))
    media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    media.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    media.bind(("0.0.0.0", 20000))
    answer = b"MIRABEAM_RECV" + json.dumps(
        {"id": "plain-peer", "ip": address, "magic": "MIRABEAM_RECV", "name": "Plain Receiver", "port": 20000},
        separators=(",", ":")).encode()
    frames, others, numbers = [], 0, []
    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    print("ready", flush=True)
    while running:
        try:
            readable, _, _ = select.select([discovery, media], [], [], 0.2)
        except InterruptedError:
            continue
        for sock in readable:
            data, sender = sock.recvfrom(65536)
            if sock is discovery:
                if data.startswith(b"MIRABEAM_DISC"):
                    discovery.sendto(answer, sender)
                continue
            length = int.from_bytes(data[4:8], "big") if len(data) >= 8 else 0
            if len(data) > 8 and length == len(data) - 8 and data[8:10] == b"\xff\xd8":
                frames.append(time.monotonic())
                numbers.append(int.from_bytes(data[0:4], "big"))
            else:
                others += 1
    print(json.dumps({"frames": frames, "numbers": numbers, "others": others}), flush=True)


if __name__ == "__main__":
    main()
