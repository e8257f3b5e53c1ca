#!/usr/bin/env python3
"""Casting from a Wayland desktop (wayland_session.py): host A runs in that desktop, its
screen comes through the ScreenCast portal and PipeWire, and host B, in a namespace of its
own, receives it. Then what a user meets there: the permission kept for the next cast, a
refusal, and a desktop that ends the sharing, each said once in the log and named in the
cast's status.

Usage: wayland_cast_test.py <mirabeam-headless>; needs MIRABEAM_SCREENCOPY_SHIM and the
rights of the network lab. Debian's python3."""

import os
import sys
import time
import traceback

import netlab
from wayland_session import WaylandSession, bands

FIRST = [(204, 51, 51), (51, 204, 51), (51, 51, 204), (240, 240, 240)]
SECOND = [(240, 200, 40), (20, 20, 20), (200, 40, 200), (40, 200, 200)]
TOKEN_FILE = os.path.join("config", "com.velmora.mirabeam", "screencast-restore-token")
REFUSED = "Capture error: the request to share the screen was declined"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def frame_count(host):
    return host.count_events("receiver-frame")


def band_colours(frame, count):
    """The colour in the middle of each of count vertical bands of a received JPEG."""
    width, height, pixels = netlab.decode_jpeg_pixels(frame)
    colours = []
    for k in range(count):
        x, y = (2 * k + 1) * width // (2 * count), height // 2
        i = 3 * (y * width + x)
        colours.append(tuple(pixels[i:i + 3]))
    return width, height, colours


def shows(frame, expected):
    _, _, colours = band_colours(frame, len(expected))
    return all(abs(a - b) <= 12 for got, want in zip(colours, expected) for a, b in zip(got, want))


def last_frame(host):
    return host.events_named("receiver-frame")[-1][1]


def cast(a, b):
    a.call("start_cast_manual", {"ip": b.address, "port": 20000})


def test_cast_shows_the_screen(session, a, b):
    cast(a, b)
    check(b.wait_for(lambda: frame_count(b) > 2, 15), f"frames reach B\n{a.log_text()}\n{session.diagnostics()}")
    width, height, colours = band_colours(last_frame(b), 4)
    check((width, height) == (1280, 720), f"the whole output at its size ({width}x{height})")
    check(shows(last_frame(b), FIRST), f"B sees the desktop's picture: {colours}")
    # A still screen sends nothing through PipeWire; the cast keeps B's picture alive.
    before = frame_count(b)
    check(b.wait_for(lambda: frame_count(b) > before + 2, 5), "a still screen is sent again")

    check(session.show_picture(bands(SECOND)), "the desktop changed its picture")
    check(b.wait_for(lambda: shows(last_frame(b), SECOND), 10), "B sees the new picture")
    status = a.call("get_cast_status")
    check(status["capture_problem"] is None and status["frame_count"] > 0, f"status {status}")
    a.call("stop_cast")
    check(os.path.getsize(os.path.join(a.home, TOKEN_FILE)) > 0, "the permission is kept for the next cast")
    check("Capture error" not in a.log_text(), "no capture error where nobody is asked")


def test_kept_permission_passes_a_refusing_desktop(session, a, b):
    session.restart_portal_backend(refuse=True)
    before = frame_count(b)
    cast(a, b)
    check(b.wait_for(lambda: frame_count(b) > before + 2, 15), f"frames reach B without asking\n{a.log_text()}")
    check(shows(last_frame(b), SECOND), "B sees the desktop's picture")
    a.call("stop_cast")


def test_refusal(session, a, b):
    os.remove(os.path.join(a.home, TOKEN_FILE))  # as if the user had never allowed it
    before = frame_count(b)
    cast(a, b)
    check(a.wait_for(lambda: (a.call("get_cast_status")["capture_problem"] or "") == "refused", 10),
          f"the status names the refusal: {a.call('get_cast_status')}")
    time.sleep(1.5)  # three passes at least
    check(a.log_text().count(REFUSED) == 1, f"the refusal is logged once:\n{a.log_text()}")
    check(frame_count(b) == before, "nothing reaches B")
    a.call("stop_cast")
    check(not os.path.exists(os.path.join(a.home, TOKEN_FILE)), "no permission is kept")


def test_desktop_ends_the_sharing(session, a, b):
    session.restart_portal_backend(refuse=False)
    before = frame_count(b)
    cast(a, b)
    check(b.wait_for(lambda: frame_count(b) > before + 2, 15), f"frames reach B\n{a.log_text()}")
    errors_before = a.log_text().count("Capture error")
    session.restart_portal_backend(refuse=False)  # the back end that streams goes away
    check(a.wait_for(lambda: (a.call("get_cast_status")["capture_problem"] or "") == "ended", 10),
          f"the status says the sharing ended: {a.call('get_cast_status')}")
    time.sleep(1.5)
    check(a.log_text().count("Capture error") == errors_before + 1, f"said once:\n{a.log_text()}")
    a.call("stop_cast")
    check(a.call("get_cast_status")["active"] is False, "the cast stops")


def test_desktop_without_a_portal(session, a, b):
    # A Wayland session whose bus offers no desktop portal (a bare compositor, say).
    lonely = a.lab.start("c", env=dict(session.env(), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"))
    try:
        cast(lonely, b)
        check(lonely.wait_for(lambda: lonely.call("get_cast_status")["capture_problem"] == "no_service", 10),
              f"the status says the desktop cannot share: {lonely.call('get_cast_status')}")
        time.sleep(1.5)
        errors = [line for line in lonely.log_text().splitlines() if "Capture error" in line]
        check(len(errors) == 1, f"said once: {errors}")
        lonely.call("stop_cast")
    finally:
        lonely.close()


def main():
    exe = sys.argv[1]
    passed = failed = 0
    with WaylandSession(bands(FIRST)) as session, netlab.Lab("abc", exe) as lab:
        a = lab.start("a", env=session.env())
        a.lab = lab
        b = lab.start("b")
        b.call("start_receiver")
        for test in (test_cast_shows_the_screen, test_kept_permission_passes_a_refusing_desktop, test_refusal,
                     test_desktop_ends_the_sharing, test_desktop_without_a_portal):
            print(f"[ RUN  ] {test.__name__}", flush=True)
            try:
                test(session, a, b)
                passed += 1
                print(f"[  OK  ] {test.__name__}", flush=True)
            except Exception:
                failed += 1
                traceback.print_exc()
                print(session.diagnostics())
                a.call("stop_cast")
                print(f"[ FAIL ] {test.__name__}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
