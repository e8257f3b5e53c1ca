#!/usr/bin/env python3
"""save_settings on a full disk and in a read-only directory: the reply carries the
system's text and config.json keeps its old contents, whole.

The configuration directory is a small tmpfs mounted in a mount namespace of the test's
own (the script enters one with unshare when started outside), made read-only by
remounting its mount: both work as root and as root of an ordinary user's namespace.

Usage: fault_settings_test.py <mirabeam-headless>"""

import glob
import json
import os
import subprocess
import sys
import tempfile

import netlab

INSIDE = "MIRABEAM_FAULT_TEST_IN_MOUNT_NS"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Headless:
    def __init__(self, exe, home):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "NO_COLOR": "1",
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_DATA_HOME": os.path.join(home, "data")}
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True)
        self.next_id = 1

    def call(self, cmd, args=None):
        ident = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            message = json.loads(line)
            if message.get("id") == ident:
                return message

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def main():
    exe = sys.argv[1]
    if os.environ.get(INSIDE) != "1":
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.call(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv, env=env)

    home = tempfile.mkdtemp(prefix="mirabeam-fault-")
    config_home = os.path.join(home, "config")
    os.makedirs(config_home)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "mirabeam-fault", config_home], check=True)
    app = Headless(exe, home)
    failures = []
    try:
        config = app.call("get_settings")["ok"]
        check(app.call("save_settings", {"config": config}) == {"id": 2, "ok": None}, "a first save works")
        [path] = glob.glob(os.path.join(config_home, "**", "config.json"), recursive=True)
        with open(path, "rb") as f:
            saved = f.read()
        changed = json.loads(json.dumps(config))
        changed["general"]["theme"] = "dark" if config["general"]["theme"] != "dark" else "light"

        cases = [
            ("full disk", "No space left on device (os error 28)"),
            ("read-only directory", "Read-only file system (os error 30)"),
        ]
        for name, text in cases:
            if name == "full disk":
                filler = os.path.join(config_home, "filler")
                fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
                try:
                    while os.write(fd, b"\0" * 4096):
                        pass
                except OSError:
                    pass  # full
                os.close(fd)
            else:
                os.remove(filler)
                # Read-only at the mount, not the file system: a file system mounted in a
                # user namespace may not be remounted, its bind mount may.
                subprocess.run(["mount", "-o", "remount,bind,ro", config_home], check=True)
            reply = app.call("save_settings", {"config": changed})
            print(f"  {name}: {reply}")
            with open(path, "rb") as f:
                now = f.read()
            if reply.get("error") != text:
                failures.append(f"{name}: reply {reply}, expected the error {text!r}")
            if now != saved:
                failures.append(f"{name}: config.json changed ({len(now)} bytes, was {len(saved)})")
            leftovers = [p for p in os.listdir(os.path.dirname(path)) if p != "config.json"]
            if leftovers:
                failures.append(f"{name}: files left beside config.json: {leftovers}")
            if app.call("get_settings")["ok"] != config:
                failures.append(f"{name}: get_settings no longer reads the old settings")
    finally:
        app.close()
        subprocess.run(["umount", config_home], check=False)
    return netlab.report("fault settings test", failures)


if __name__ == "__main__":
    sys.exit(main())
