#!/usr/bin/env python3
"""Three hosts on one bridge: A casts its Xvfb screen, B and C receive.

Discovery by real broadcast, a cast to two receivers, a manual cast by address, and a
clean stop. Usage: multihost_test.py <path to mirabeam-headless>"""

import sys
import time
import traceback

import netlab

SCREEN_RGB = (51, 102, 204)  # the sender's root window colour, #3366cc


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def receiver_ids(devices, address):
    return [d["id"] for d in devices if d["ip"] == address]


def test_discovery(lab, a, b, c):
    b.call("start_receiver")
    c.call("start_receiver")
    check(a.call("discover_devices") is None, "discovery starts")
    try:
        a.call("discover_devices")
        check(False, "a second discover_devices is refused")
    except netlab.CommandError as e:
        check(str(e) == "设备发现已在运行", f"refusal text: {e}")

    def found():
        devices = a.call("get_discovered_devices")
        return receiver_ids(devices, b.address) and receiver_ids(devices, c.address)

    started = time.monotonic()
    check(a.wait_for(found, timeout=5), "A finds B and C by broadcast")
    print(f"  found B and C after {time.monotonic() - started:.2f} s")
    devices = a.call("get_discovered_devices")
    for d in devices:
        check(d["name"] == "Mirabeam Receiver" and d["port"] == 20000, f"entry {d}")
    check(a.events_named("devices-updated"), "devices-updated emitted")

    # A receiver started again answers with a new id: a second entry for its address.
    b.call("stop_receiver")
    b.call("start_receiver")
    check(a.wait_for(lambda: len(receiver_ids(a.call("get_discovered_devices"), b.address)) == 2, timeout=5),
          "restarted receiver shows up as a second entry")


def frames_of(host):
    return host.events_named("receiver-frame")


def frame_count(host):
    return host.count_events("receiver-frame")


def last_frame(host):
    return host.events_named("receiver-frame")[-1][1]


def check_frame(frame, label):
    width, height, r, g, bl = netlab.decode_jpeg(frame)
    check(abs(width / height - 16 / 9) < 0.02, f"{label}: aspect ratio kept ({width}x{height})")
    for got, want in zip((r, g, bl), SCREEN_RGB):
        check(abs(got - want) < 12, f"{label}: frame shows the sender's screen ({r:.0f},{g:.0f},{bl:.0f})")
    return width, height


def test_cast_to_two(lab, a, b, c):
    devices = a.call("get_discovered_devices")
    ids = [receiver_ids(devices, b.address)[-1], receiver_ids(devices, c.address)[-1]]
    b_before, c_before = frame_count(b), frame_count(c)
    check(a.call("start_cast", {"deviceIds": ids}) is None, "cast starts")
    check(b.wait_for(lambda: frame_count(b) > b_before + 5) and c.wait_for(lambda: frame_count(c) > c_before + 5),
          "both receivers get frames")
    size = check_frame(last_frame(b), "B")
    check_frame(last_frame(c), "C")
    print(f"  frames arrive at {size[0]}x{size[1]}")

    status = a.call("get_cast_status")
    check(status["active"] and status["mode"] == "broadcast", f"status {status}")
    check(status["frame_count"] > 0, "frame_count counts")
    check(sorted(status["target_device"]["ip"].split(",")) == sorted([b.address, c.address]),
          f"target {status['target_device']}")

    a.call("stop_cast")
    check(a.events_named("cast-stopped"), "cast-stopped emitted")
    time.sleep(0.3)  # frames in flight when the stop returned
    settled = frame_count(b)
    time.sleep(1.0)
    check(frame_count(b) == settled, f"no frame arrives after the stop ({frame_count(b) - settled} did)")


def test_manual_cast(lab, a, b, c):
    before = frame_count(b)
    a.call("start_cast_manual", {"ip": b.address, "port": 20000})
    check(b.wait_for(lambda: frame_count(b) > before + 3), "manual cast by address reaches B")
    check_frame(last_frame(b), "B (manual)")
    status = a.call("get_cast_status")
    check(status["mode"] == "manual" and status["target_device"]["id"] == "manual-" + b.address, f"status {status}")
    a.call("stop_cast")
    check("Cast started to manual target: " + b.address + ":20000" in a.log_text(), "manual start logged")


def main():
    exe = sys.argv[1]
    screen = netlab.Xvfb("1920x1080")
    netlab.sh("xsetroot", "-display", screen.display, "-solid", "#3366cc")
    passed = failed = 0
    try:
        with netlab.Lab("abc", exe) as lab:
            a = lab.start("a", display=screen.display)
            b = lab.start("b")
            c = lab.start("c")
            for test in (test_discovery, test_cast_to_two, test_manual_cast):
                print(f"[ RUN  ] {test.__name__}", flush=True)
                try:
                    test(lab, a, b, c)
                    passed += 1
                    print(f"[  OK  ] {test.__name__}", flush=True)
                except Exception:
                    a.call("stop_cast")  # leave no cast behind for the next test
                    failed += 1
                    traceback.print_exc()
                    print(f"[ FAIL ] {test.__name__}", flush=True)
    finally:
        screen.stop()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
