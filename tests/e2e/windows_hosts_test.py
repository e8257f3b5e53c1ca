#!/usr/bin/env python3
"""The Windows program under Wine beside Linux hosts: its folders, its registry entry,
and real casts and remote control between it and Linux hosts on one bridge.

W runs mirabeam-headless.exe under Wine; its wineserver, which owns every socket of a
Windows program, is moved into W's namespace for the run and put back afterwards. L is a
Linux receiver, S a Linux sender with an Xvfb of its own. W's screen is the X screen of the
Wine session (DISPLAY): its pictures are drawn there with xsetroot and its pointer is read
back with xdotool.

Runs inside tests/wine/wine-session (WINEPREFIX, DISPLAY and a running wineserver).
Usage: windows_hosts_test.py <Linux mirabeam-headless> <mirabeam-headless.exe>"""

import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import netlab

NOT_GRANTED = "反控未授权"
WINE_SCREEN = (1280, 800)  # the Wine session's Xvfb
SCREEN_S = "640x360"
SCREEN_S_RGB = (0x20, 0x80, 0x40)
PATTERN_FG = (0x33, 0x66, 0xCC)
PATTERN_BG = (0xF0, 0xC0, 0x20)
BLOCK = 160  # the pattern's squares on W's screen
CHINESE_DIR = "光影匣 测试"
BRAND = "光影匣 Mirabeam 测试"
USER_SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
PROFILE_FOLDERS = {"AppData": "AppData\\Roaming", "Local AppData": "AppData\\Local"}
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO mirabeam_lib::commands: Settings saved")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wine_env(**extra):
    """The Wine session's environment, with a UTF-8 locale: Wine names Unix files in the
    locale's encoding, and the Chinese folder names below must survive it."""
    env = {k: v for k, v in os.environ.items() if k.startswith("WINE") or k in ("PATH", "HOME", "DISPLAY")}
    env.update(LC_ALL="C.UTF-8", NO_COLOR="1", **extra)
    return env


def wine(*args, check_status=True):
    return subprocess.run(["wine", *args], env=wine_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=check_status)


def unix_path(windows_path):
    return wine("winepath", "-u", windows_path).stdout.decode().strip()


def known_folder(variable):
    """The Unix path of a folder Wine names in its environment (APPDATA, LOCALAPPDATA)."""
    shown = wine("cmd", "/c", "echo", f"%{variable}%").stdout.decode().strip()
    check(shown and "%" not in shown, f"Wine names {variable}: {shown!r}")
    return unix_path(shown)


def windows_path(path):
    """The name Wine gives a Unix path outside its prefix: on drive Z:, the root."""
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def reg_export(key):
    """The values of a registry key as Wine's reg export writes them (UTF-16): name → data
    text, quotes and escapes left as written."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "key.reg")
        status = wine("reg", "export", key, windows_path(path), "/y", check_status=False).returncode
        if status != 0:
            return {}
        with open(path, "rb") as f:
            text = f.read().decode("utf-16")
    values = {}
    for line in re.sub(r"\\\r?\n *", "", text).splitlines():  # long data goes on after a backslash
        if m := re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(.*)', line):
            values[m[1]] = m[2]
    return values


def reg_import(text):
    """Imports a .reg text through a UTF-16 file, which keeps every character."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "import.reg")
        with open(path, "wb") as f:
            f.write(("Windows Registry Editor Version 5.00\r\n\r\n" + text).encode("utf-16"))
        wine("reg", "import", windows_path(path))


def reg_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_expand_sz(value):
    """A REG_EXPAND_SZ value as reg export writes it."""
    return "hex(2):" + ",".join(f"{b:02x}" for b in (value + "\0").encode("utf-16-le"))


def restore_profile_folders():
    """Wine's own values of the redirected folders (plain text: no locale involved)."""
    for name, folder in PROFILE_FOLDERS.items():
        wine("reg", "add", USER_SHELL_FOLDERS, "/v", name, "/t", "REG_EXPAND_SZ", "/d", "%USERPROFILE%\\" + folder,
             "/f")


class Scene:
    """The lab, the programs and the folders the tests share."""

    def __init__(self, lab, windows_exe, display, scratch):
        self.lab, self.windows_exe, self.display, self.scratch = lab, windows_exe, display, scratch
        self.l, self.s = lab.hosts["l"], lab.hosts["s"]
        restore_profile_folders()  # a run cut short may have left them redirected
        self.roaming = known_folder("APPDATA")
        self.local = known_folder("LOCALAPPDATA")
        self.w = None

    def start_windows(self, exe=None, log_dir=None):
        """A Windows program under Wine in W's namespace, beside the lab's own W."""
        log_dir = log_dir or self.local
        host = netlab.Host(self.lab, "w", self.lab.address("w"), exe or self.windows_exe, self.display,
                           launcher=["wine"], env=wine_env(),
                           log_path=os.path.join(log_dir, "com.velmora.mirabeam", "logs", "mirabeam.log"))
        # The first program after a new wineserver starts Wine's own services first.
        host.call("get_config", timeout=30)
        return host

    def start_w(self):
        """The lab's W, kept for the whole run and made a user of Wine's desktop at once.

        Wine ends its desktop process a moment after the last program using the desktop
        leaves, and a program whose first capture falls into that moment keeps a stale
        desktop window, which BitBlt fails on for as long as it runs. A W that has captured
        keeps the desktop alive, so every capture after this one finds it."""
        self.w = self.start_windows()
        self.lab.hosts["w"] = self.w
        for attempt in range(3):
            self.w.call("start_cast_manual", {"ip": "127.0.0.1", "port": 9})
            captured = self.w.wait_for(lambda: self.w.call("get_cast_status")["frame_count"] >= 2, timeout=3)
            self.w.call("stop_cast")
            if captured:
                if attempt:
                    print(f"  W captures its screen at the {attempt + 1}. cast (Wine's desktop was leaving)")
                return
        raise AssertionError("W's screen cannot be captured")


def settings(**general):
    config = {
        "general": {"locale": "zh-CN", "theme": "dark", "auto_start": False, "hotkey_start": "Ctrl+Shift+C",
                    "hotkey_stop": "Ctrl+Shift+X"},
        "cast": {"quality": "auto", "fps": 30, "bitrate": 0, "jitter_buffer_ms": 50, "resolution": "1080p"},
        "vrn": {"enabled": False, "manual_ips": []},
        "oem": {"brand_name": BRAND, "brand_logo_path": "", "brand_color": "#22D3EE"},
    }
    config["general"].update(general)
    return config


def portable_copy(scene):
    """The program copied into a folder with a Chinese name, with portable.mode beside it."""
    folder = os.path.join(scene.scratch, CHINESE_DIR)
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "mirabeam-headless.exe")
    shutil.copy(scene.windows_exe, exe)
    open(os.path.join(folder, "portable.mode"), "w").close()
    return exe


def log_size(log_dir):
    try:
        return os.path.getsize(os.path.join(log_dir, "com.velmora.mirabeam", "logs", "mirabeam.log"))
    except FileNotFoundError:
        return 0


def check_saved(host, config_dir, log_dir, label, log_mark=0):
    """save_settings writes config.json into config_dir (made when missing) and its log
    line into log_dir's mirabeam.log after its first log_mark bytes."""
    config = settings()
    check(host.call("save_settings", {"config": config}) is None, f"{label}: the save works")
    path = os.path.join(config_dir, "config.json")
    check(os.path.isfile(path), f"{label}: config.json in {config_dir}")
    with open(path, "rb") as f:
        raw = f.read()
    check(json.loads(raw) == config, f"{label}: config.json holds the saved settings")
    check(b"\r" not in raw and BRAND.encode() in raw, f"{label}: line feeds only, Chinese as UTF-8: {raw[:80]!r}")
    check(host.call("get_settings") == config, f"{label}: get_settings reads the file back")
    log = os.path.join(log_dir, "com.velmora.mirabeam", "logs", "mirabeam.log")

    def written():
        try:
            with open(log, "rb") as f:
                f.seek(log_mark)
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    check(host.wait_for(lambda: "Settings saved" in written(), 5), f"{label}: the log line in {log}")
    lines = written().split("\n")
    check(lines[-1] == "" and all(LOG_LINE.fullmatch(line) or "Settings saved" not in line for line in lines),
          f"{label}: log lines as written on Linux: {lines[-3:]!r}")


def test_config_and_log_folders(s):
    # Known folders as Wine's user profile has them (W has its log open there already).
    shutil.rmtree(os.path.join(s.roaming, "com.velmora.mirabeam"), ignore_errors=True)
    w = s.start_windows()
    try:
        check(w.call("is_portable") is False, "not portable")
        check_saved(w, os.path.join(s.roaming, "com.velmora.mirabeam"), s.local, "known folders", log_size(s.local))
    finally:
        w.close()

    # Known folders redirected into a profile with a Chinese name (they must exist first).
    profile = "C:\\users\\" + CHINESE_DIR
    unix_profile = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", CHINESE_DIR)
    unix_roaming = os.path.join(unix_profile, "AppData", "Roaming")
    unix_local = os.path.join(unix_profile, "AppData", "Local")
    os.makedirs(unix_roaming, exist_ok=True)
    os.makedirs(unix_local, exist_ok=True)
    try:
        key = USER_SHELL_FOLDERS.replace("HKCU", "HKEY_CURRENT_USER")
        redirected = {name: profile + "\\" + folder for name, folder in PROFILE_FOLDERS.items()}
        values = "".join(f'"{name}"={reg_text(path)}\r\n' for name, path in redirected.items())
        reg_import(f"[{key}]\r\n{values}")
        w = s.start_windows(log_dir=unix_local)
        try:
            check_saved(w, os.path.join(unix_roaming, "com.velmora.mirabeam"), unix_local, "Chinese profile")
        finally:
            w.close()
    finally:
        restore_profile_folders()
        shutil.rmtree(unix_profile, ignore_errors=True)
    shown = reg_export(USER_SHELL_FOLDERS)
    check(all(shown.get(name) == reg_expand_sz("%USERPROFILE%\\" + folder) for name, folder in PROFILE_FOLDERS.items()),
          f"the shell folders restored: {shown}")

    # Portable mode in a folder with a Chinese name: the configuration beside the program,
    # the web view's profile below it, the log where it always is.
    shutil.rmtree(os.path.join(s.roaming, "com.velmora.mirabeam"), ignore_errors=True)
    exe = portable_copy(s)
    folder = os.path.dirname(exe)
    w = s.start_windows(exe=exe)
    try:
        check(w.call("is_portable") is True, "portable")
        check_saved(w, folder, s.local, "portable", log_size(s.local))
        check(os.path.isdir(os.path.join(folder, "webview")), f"the web view's folder: {os.listdir(folder)}")
        check(not os.path.exists(os.path.join(s.roaming, "com.velmora.mirabeam")), "nothing in the roaming folder")
    finally:
        w.close()


def test_run_entry(s):
    exe = portable_copy(s)
    wine("reg", "delete", RUN_KEY, "/v", "Mirabeam", "/f", check_status=False)
    w = s.start_windows(exe=exe)
    try:
        check(w.call("save_settings", {"config": settings(auto_start=True)}) is None, "saved with auto_start")
        entry = reg_export(RUN_KEY).get("Mirabeam")
        want = reg_text('"' + windows_path(exe) + '"')
        check(entry == want, f"the Run entry starts the program: {entry} (want {want})")
        check(w.call("save_settings", {"config": settings(auto_start=False)}) is None, "saved without")
        check("Mirabeam" not in reg_export(RUN_KEY), f"the Run entry is gone: {reg_export(RUN_KEY)}")
    finally:
        w.close()
        wine("reg", "delete", RUN_KEY, "/v", "Mirabeam", "/f", check_status=False)


def frame_count(host):
    return host.count_events("receiver-frame")


def wait_frames(host, more=3, timeout=10):
    before = frame_count(host)
    check(host.wait_for(lambda: frame_count(host) >= before + more, timeout), f"{host.name} receives frames")


def last_frame(host):
    return host.events_named("receiver-frame")[-1][1]


def devices_at(host, address):
    return [d for d in host.call("get_discovered_devices") if d["ip"] == address]


def test_windows_receiver(s):
    w = s.w
    w.call("start_receiver")
    s.s.call("discover_devices")
    check(s.s.wait_for(lambda: devices_at(s.s, w.address), timeout=5), "S finds W's receiver by broadcast")
    found = devices_at(s.s, w.address)[0]
    check(found["name"] == "Mirabeam Receiver" and found["port"] == 20000, f"W's answer: {found}")
    s.s.call("start_cast", {"deviceIds": [found["id"]]})
    try:
        wait_frames(w)
        width, height, *rgb = netlab.decode_jpeg(last_frame(w))
        check((width, height) == tuple(int(v) for v in SCREEN_S.split("x")), f"W gets S's screen: {width}x{height}")
        check(all(abs(got - want) < 12 for got, want in zip(rgb, SCREEN_S_RGB)), f"S's colour on W: {rgb}")
    finally:
        s.s.call("stop_cast")
        w.call("stop_receiver")


def pattern_bits():
    """Which squares of W's screen show the foreground colour: fixed, and neither
    symmetric nor periodic, so a turned, shifted or mirrored capture does not match."""
    rng = random.Random(22)
    columns, rows = WINE_SCREEN[0] // BLOCK, WINE_SCREEN[1] // BLOCK
    return [[rng.random() < 0.5 for _ in range(columns)] for _ in range(rows)]


def draw_pattern(display, path):
    bits = pattern_bits()
    width, height = WINE_SCREEN
    data = bytearray()
    for y in range(height):
        row = bits[y // BLOCK]
        for x0 in range(0, width, 8):
            data.append(sum(1 << i for i in range(8) if row[(x0 + i) // BLOCK]))  # bit 0 is the leftmost pixel
    with open(path, "w") as f:
        f.write(f"#define pattern_width {width}\n#define pattern_height {height}\n"
                "static unsigned char pattern_bits[] = {\n" + ",".join(f"0x{b:02x}" for b in data) + "};\n")
    netlab.sh("xsetroot", "-display", display, "-bitmap", path, "-fg", "#%02x%02x%02x" % PATTERN_FG,
              "-bg", "#%02x%02x%02x" % PATTERN_BG)


def square_colours(jpeg):
    """The mean colour inside every square of the pattern, in frame pixels."""
    width, height, pixels = netlab.decode_jpeg_pixels(jpeg)
    sx, sy = width / WINE_SCREEN[0], height / WINE_SCREEN[1]
    inset = BLOCK // 5
    colours = []
    for r, row in enumerate(pattern_bits()):
        colours.append([])
        for c, _ in enumerate(row):
            x0, x1 = int((c * BLOCK + inset) * sx), int(((c + 1) * BLOCK - inset) * sx)
            y0, y1 = int((r * BLOCK + inset) * sy), int(((r + 1) * BLOCK - inset) * sy)
            total, n = [0, 0, 0], 0
            for y in range(y0, y1):
                line = pixels[(y * width + x0) * 3:(y * width + x1) * 3]
                for k in range(3):
                    total[k] += sum(line[k::3])
                n += x1 - x0
            colours[-1].append(tuple(t / n for t in total))
    return (width, height), colours


def test_windows_sender_captures_wine_desktop(s):
    w, l = s.w, s.l
    draw_pattern(s.display, os.path.join(s.scratch, "pattern.xbm"))
    l.call("start_receiver")
    w.call("discover_devices")
    check(w.wait_for(lambda: devices_at(w, l.address), timeout=5), "W finds L's receiver by broadcast")
    w.call("start_cast", {"deviceIds": [devices_at(w, l.address)[0]["id"]]})
    wait_frames(l)
    size, colours = square_colours(last_frame(l))
    print(f"  W's {WINE_SCREEN[0]}x{WINE_SCREEN[1]} screen arrives as {size[0]}x{size[1]} frames")
    check(abs(size[0] / size[1] - WINE_SCREEN[0] / WINE_SCREEN[1]) < 0.01, f"aspect ratio kept: {size}")
    wrong = [(r, c, tuple(round(v) for v in got))
             for r, row in enumerate(pattern_bits()) for c, fg in enumerate(row)
             for got in [colours[r][c]]
             if any(abs(g - want) > 12 for g, want in zip(got, PATTERN_FG if fg else PATTERN_BG))]
    check(not wrong, f"the frame shows W's pattern; squares off (row, column, colour): {wrong}")
    w.call("stop_cast")


def pointer(display):
    out = netlab.sh("xdotool", "getmouselocation", "--shell", env={"DISPLAY": display}).stdout
    fields = dict(line.split("=", 1) for line in out.split())
    return int(fields["X"]), int(fields["Y"])


def frame_point(target, frame):
    """A frame point inside desktop pixel target (not on its edge), and the pixel the sender
    maps it to."""
    point = tuple((t + 0.37) * f / s for t, f, s in zip(target, frame, WINE_SCREEN))
    mapped = tuple(int(p * s / f) for p, f, s in zip(point, frame, WINE_SCREEN))
    return point, mapped


def move_message(target, frame):
    (x, y), mapped = frame_point(target, frame)
    return {"type": "mouse_move", "x": x, "y": y, "frame_width": frame[0], "frame_height": frame[1]}, mapped


def test_remote_control_of_windows_sender(s):
    w, l = s.w, s.l  # L's receiver still runs
    w.call("start_cast_manual", {"ip": l.address, "port": 20000})
    wait_frames(l)
    frame = netlab.decode_jpeg(last_frame(l))[:2]
    l.call("request_remote_control")
    check(w.wait_for(lambda: w.count_events("control-request") > 0), "W hears L's request")
    session = w.events_named("control-request")[-1][1]
    check(l.wait_for(lambda: l.call("get_remote_control")["state"] == "waiting"), "L waits for the answer")
    code = l.call("get_remote_control")["code"]
    shown = w.call("get_control_session")
    check(re.fullmatch(r"\d{6}", code or "") and shown == {
        "session_id": session, "name": socket.gethostname(), "address": l.address, "code": code, "state": "pending"},
        f"W shows L's code: {shown} (L: {code})")

    start = pointer(s.display)
    move, _ = move_message((10, 10), frame)
    try:
        l.call("send_remote_input", {"event": move})
        check(False, "L may not drive before the answer")
    except netlab.CommandError as e:
        check(str(e) == NOT_GRANTED, f"refusal before the answer: {e}")
    check(pointer(s.display) == start, "W's pointer stays before the answer")

    w.call("accept_control", {"sessionId": session})
    check(l.wait_for(lambda: l.call("get_remote_control")["state"] == "granted"), "L is granted")
    for target in ((903, 517), (64, 700)):
        move, mapped = move_message(target, frame)
        l.call("send_remote_input", {"event": move})
        check(w.wait_for(lambda: pointer(s.display) == mapped, 5), f"Wine's pointer at {mapped}: {pointer(s.display)}")

    w.call("stop_cast")
    check(l.wait_for(lambda: l.call("get_remote_control")["state"] == "idle"), "the grant ends with the cast")


def move_wineserver(netns=None):
    """Ends the prefix's wineserver (and every Windows program) and starts a persistent one
    in netns (None: this process's namespace), where Windows programs' sockets then live."""
    env = wine_env()
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    prefix = ["ip", "netns", "exec", netns] if netns else []
    subprocess.run([*prefix, "wineserver", "-p"], env=env, check=True)
    # The first program starts Wine's own services, which keep its output open: not ours.
    subprocess.run(["wine", "cmd", "/c", "exit", "0"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


TESTS = (test_config_and_log_folders, test_run_entry, test_windows_receiver,
         test_windows_sender_captures_wine_desktop, test_remote_control_of_windows_sender)


def main():
    linux_exe, windows_exe = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    display = os.environ["DISPLAY"]
    started = time.monotonic()
    results = {}
    scratch = tempfile.mkdtemp(prefix="mirabeam-windows-")
    screen_s = netlab.Xvfb(SCREEN_S)
    moved = False
    try:
        netlab.sh("xsetroot", "-display", screen_s.display, "-solid", "#%02x%02x%02x" % SCREEN_S_RGB)
        with netlab.Lab("wls", linux_exe) as lab:
            move_wineserver(lab.prefix + "w")
            moved = True
            lab.start("l")
            lab.start("s", display=screen_s.display)
            scene = Scene(lab, windows_exe, display, scratch)
            scene.start_w()
            for test in TESTS:
                name = test.__name__
                print(f"[ RUN  ] {name}", flush=True)
                try:
                    test(scene)
                    results[name] = True
                except Exception:
                    traceback.print_exc()
                    results[name] = False
                    print("  W's last log lines:\n    " + "\n    ".join(scene.w.log_text().splitlines()[-12:]))
                    scene.w.call("stop_cast")
                print(f"[{'  OK  ' if results[name] else ' FAIL '}] {name}", flush=True)
    finally:
        if moved:
            move_wineserver()
        screen_s.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    passed = sum(results.values())
    print(f"{passed} passed, {len(TESTS) - passed} failed in {time.monotonic() - started:.1f} s")
    return 0 if passed == len(TESTS) else 1


if __name__ == "__main__":
    sys.exit(main())
