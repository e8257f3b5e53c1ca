#!/usr/bin/env python3
"""A cast that loses its X display and then its network interface.

- The Xvfb the sender captures is killed: capture errors are logged (with the pause that
  keeps them from spinning), the sender keeps running, and frames come again once a new
  X server runs on the same display number.
- The sender's interface is deleted: the sender keeps running and names the failing
  target once.

Usage: fault_cast_test.py <mirabeam-headless>"""

import os
import subprocess
import sys
import time

import netlab


def start_xvfb(display):
    proc = subprocess.Popen(["Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = "/tmp/.X11-unix/X" + display[1:]
    deadline = time.monotonic() + 10
    while not os.path.exists(socket) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    return proc


def frames(host):
    return host.count_events("receiver-frame")


def main():
    exe = sys.argv[1]
    first = netlab.Xvfb("640x480")  # picks a free number; the same number comes back later
    display = first.display
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    screen = None
    try:
        with netlab.Lab("ab", exe) as lab:
            a = lab.start("a", display=display)
            b = lab.start("b")
            b.call("start_receiver")
            a.call("start_cast_manual", {"ip": b.address, "port": 20000})
            if not b.wait_for(lambda: frames(b) > 5):
                raise AssertionError("frames arrive")

            # The display goes away.
            first.proc.kill()
            first.proc.wait()
            lost = time.monotonic()
            expect(a.wait_for(lambda: "Capture error: " in a.log_text(), timeout=5), "capture errors are logged")
            time.sleep(1.5)
            error_lines = [line for line in a.log_text().splitlines() if "Capture error: " in line]
            errors = len(error_lines)
            print(f"  display {display} lost: {errors} capture errors logged in "
                  f"{time.monotonic() - lost:.1f} s, e.g. {error_lines[0].split('WARN ', 1)[-1] if error_lines else ''}")
            expect(a.proc.poll() is None, "the sender survives the lost display")
            expect(a.call("get_cast_status")["active"], "the cast goes on")
            expect(errors <= 10, f"the errors pause between attempts ({errors} in 1.5 s)")

            # A display returns on the same number.
            screen = start_xvfb(display)
            before = frames(b)
            back = time.monotonic()
            resumed = b.wait_for(lambda: frames(b) > before + 5, timeout=10)
            print(f"  display back: frames resume {'after %.1f s' % (time.monotonic() - back) if resumed else 'never'}")
            expect(resumed, "frames come again from the new display")

            # The interface goes away.
            netlab.sh("ip", "-n", lab.prefix + "a", "link", "del", "eth0")
            time.sleep(1.5)
            log = a.log_text()
            failed_lines = [line for line in log.splitlines() if "Send to " + b.address + ":20000 failed: " in line]
            print(f"  interface removed: {failed_lines[-1].split('WARN ', 1)[-1] if failed_lines else 'nothing logged'}"
                  f" ({len(failed_lines)} line(s))")
            expect(a.proc.poll() is None, "the sender survives the lost interface")
            expect(len(failed_lines) == 1, f"the failing target is named once ({len(failed_lines)} lines)")
            expect(a.call("get_cast_status")["active"], "the cast goes on without its interface")
            a.call("stop_cast")
    finally:
        if screen:
            screen.terminate()
            screen.wait()
        if first.proc.poll() is None:
            first.stop()
    return netlab.report("fault cast test", failures)


if __name__ == "__main__":
    sys.exit(main())
