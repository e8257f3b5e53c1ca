#!/usr/bin/env python3
"""Hostile traffic against a casting, discovering sender A and a receiver B, all at once,
from a host F on the same bridge:

- junk, truncated requests and frames, lying frame headers to B's ports 20000 and 19999
  while A really casts to B;
- then, alone, junk that passes the media header check, which B takes for frames;
- discovery requests from many addresses of F at B (as a forged-source flood would be);
- fake discovery responses with ever new ids at A's discovery socket;
- TCP connections with junk or nothing at A's control channel (port 20001).

Prints the rates reached, the frames B delivered per second before and during the flood,
the resident memory of A and B before and after, the registry size, the answers per source
and the time stop_receiver and stop_cast took, and how much B's log grew. Asserts only on
counts, memory and log size.

Usage: flood_test.py <mirabeam-headless> <flood_sender>"""

import statistics
import subprocess
import sys
import time

import netlab

SECONDS = 10
RATE = {"media": 50000, "discovery": 20000, "responses": 26000, "sources": 4000}  # 100 000 datagrams a second
SOURCES = 16  # addresses of F asking B
REGISTRY_CAP = 256
FRAME_FLOOD = {"rate": 20000, "seconds": 3}  # junk frames that pass the header check
FRAME_FLOOD_LOG_CAP = 64 * 1024  # bytes of B's log for the junk-frame flood
FRAME_LINES_PER_SECOND = 5  # B's "Received frame" lines; the rest are counted in one line a second
LOG_GROWTH_CAP = 1024 * 1024  # bytes of B's log for the whole flood
ANSWERS_PER_WINDOW = 4  # per source and second


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def udp_counters(host):
    """The kernel's UDP counters in the host's namespace: datagrams taken, and dropped for a
    full socket queue."""
    text = subprocess.run(["ip", "netns", "exec", host.netns, "cat", "/proc/net/snmp"], capture_output=True,
                          text=True, check=True).stdout
    names, values = [line.split()[1:] for line in text.splitlines() if line.startswith("Udp:")][:2]
    counters = dict(zip(names, map(int, values)))
    return counters["InDatagrams"], counters["RcvbufErrors"]


def frames(host):
    return host.count_events("receiver-frame")


def frames_per_second(host, seconds):
    before = frames(host)
    time.sleep(seconds)
    return (frames(host) - before) / seconds


def timed(call):
    started = time.monotonic()
    result = call()
    return result, (time.monotonic() - started) * 1000


def main():
    exe, flooder = sys.argv[1], sys.argv[2]
    screen = netlab.Xvfb("1280x720")
    netlab.sh("xsetroot", "-display", screen.display, "-solid", "#3366cc")
    failures = []
    try:
        with netlab.Lab("abf", exe) as lab:
            a = lab.start("a", display=screen.display)
            b = lab.start("b")
            f_ns = lab.prefix + "f"
            for k in range(SOURCES):
                netlab.sh("ip", "-n", f_ns, "addr", "add", f"10.77.0.{100 + k}/24", "dev", "eth0")

            b.call("start_receiver")
            a.call("start_cast_manual", {"ip": b.address, "port": 20000})
            check(b.wait_for(lambda: frames(b) > 10), "frames arrive before the flood")
            # The fake receivers must be listening before A asks.
            responder = subprocess.Popen(["ip", "netns", "exec", f_ns, flooder, "responses",
                                          str(RATE["responses"]), str(SECONDS)],
                                         stdout=subprocess.PIPE, text=True)
            time.sleep(0.2)
            a.call("discover_devices")
            time.sleep(1.5)
            before_fps = frames_per_second(b, 2)
            rss_before = {"A": rss_kib(a.pid()), "B": rss_kib(b.pid())}
            udp_before = {"A": udp_counters(a), "B": udp_counters(b)}
            b_log_before, b_log_since = b.log_text(), time.monotonic()

            floods = {
                "media 20000": ["udp", b.address, "20000", str(RATE["media"]), str(SECONDS)],
                "discovery 19999": ["udp", b.address, "19999", str(RATE["discovery"]), str(SECONDS)],
                "sources": ["sources", b.address, "10.77.0.100", str(SOURCES), str(RATE["sources"]), str(SECONDS)],
                "tcp 20001": ["tcp", a.address, "20001", str(SECONDS)],
            }
            started = time.monotonic()
            procs = {name: subprocess.Popen(["ip", "netns", "exec", f_ns, flooder] + args, stdout=subprocess.PIPE,
                                            text=True) for name, args in floods.items()}
            procs["responses to A"] = responder
            frames_at_start = frames(b)
            status_ms = []
            while time.monotonic() - started < SECONDS:
                status_ms.append(timed(lambda: b.call("get_receiver_status"))[1])
                time.sleep(0.25)
            during_fps = (frames(b) - frames_at_start) / (time.monotonic() - started)
            outputs = {name: p.communicate(timeout=30)[0] for name, p in procs.items()}
            udp_after = {"A": udp_counters(a), "B": udp_counters(b)}
            time.sleep(1)
            rss_after = {"A": rss_kib(a.pid()), "B": rss_kib(b.pid())}

            # B takes these for frames; its log must not grow with them.
            junk_frames_before, log_before_junk_frames = frames(b), len(b.log_text().encode())
            junk_frames_out = subprocess.run(["ip", "netns", "exec", f_ns, flooder, "frames", b.address, "20000",
                                              str(FRAME_FLOOD["rate"]), str(FRAME_FLOOD["seconds"])],
                                             capture_output=True, text=True, check=True).stdout
            time.sleep(1.5)  # for the last second's count
            junk_frames_taken = frames(b) - junk_frames_before
            junk_frames_log = len(b.log_text().encode()) - log_before_junk_frames

            devices, devices_ms = timed(lambda: a.call("get_discovered_devices"))
            _, stop_receiver_ms = timed(lambda: b.call("stop_receiver"))
            _, stop_cast_ms = timed(lambda: a.call("stop_cast"))

            for name, out in outputs.items():
                for line in out.strip().splitlines():
                    print(f"  {name}: {line}")
            print(f"  junk frames: {junk_frames_out.strip()}")
            print(f"  B took {junk_frames_taken} junk frames in {FRAME_FLOOD['seconds']} s; its log grew by "
                  f"{junk_frames_log} bytes meanwhile")
            print(f"  frames delivered to B: {before_fps:.1f}/s before, {during_fps:.1f}/s during the flood")
            print(f"  get_receiver_status during the flood: median {statistics.median(status_ms):.1f} ms, "
                  f"max {max(status_ms):.1f} ms")
            for host in ("A", "B"):
                print(f"  VmRSS {host}: {rss_before[host]} kB before, {rss_after[host]} kB after "
                      f"({(rss_after[host] - rss_before[host]) / 1024:+.1f} MB)")
            for host in ("A", "B"):
                taken = udp_after[host][0] - udp_before[host][0]
                dropped = udp_after[host][1] - udp_before[host][1]
                print(f"  {host} took {taken} datagrams during the flood; {dropped} dropped for a full socket queue")
            print(f"  registry: {len(devices)} entries, get_discovered_devices {devices_ms:.1f} ms")
            print(f"  stop_receiver {stop_receiver_ms:.1f} ms, stop_cast {stop_cast_ms:.1f} ms")
            b_log, b_log_seconds = b.log_text(), time.monotonic() - b_log_since
            flood_log = b_log[len(b_log_before):]
            frame_lines = flood_log.count("Received frame #")
            told = sum(int(line.split(": ", 1)[-1].split()[0]) for line in flood_log.splitlines()
                       if line.endswith(" more frames received in the last second"))
            log_growth = len(b_log.encode()) - len(b_log_before.encode())
            print(f"  B's log: {len(b_log_before.encode())} bytes before the flood, {len(b_log.encode())} after its stop "
                  f"({log_growth / 1024:+.1f} kB); {frame_lines} frame lines, {told} more frames counted")
            unanswered = [line for line in b_log.splitlines() if "over the rate limit were not answered" in line]
            print(f"  B: {unanswered[-1].split(': ', 1)[-1] if unanswered else 'no rate-limit line'}")

            def expect(condition, message):
                if not condition:
                    failures.append(message)

            expect(during_fps > 0, "frames keep arriving during the flood")
            expect(len(devices) <= REGISTRY_CAP, f"registry holds {len(devices)}")
            for host in ("A", "B"):
                growth = rss_after[host] - rss_before[host]
                expect(growth < 5 * 1024, f"{host} grew by {growth} kB")
            sources_line = outputs["sources"].strip().splitlines()[-1]
            most = int(sources_line.rsplit(" ", 4)[-4])  # "... at most N to one source"
            expect(most <= ANSWERS_PER_WINDOW * (SECONDS + 2), f"one source got {most} answers")
            expect(bool(unanswered), "B logs the requests it did not answer")
            expect(junk_frames_taken > 0, "B takes the junk frames")
            expect(junk_frames_log < FRAME_FLOOD_LOG_CAP, f"B's log grew by {junk_frames_log} bytes with junk frames")
            expect(frame_lines <= FRAME_LINES_PER_SECOND * (int(b_log_seconds) + 2),
                   f"B logged {frame_lines} frame lines in {b_log_seconds:.1f} s")
            expect(log_growth < LOG_GROWTH_CAP, f"B's log grew by {log_growth} bytes")
    finally:
        screen.stop()
    return netlab.report("flood test", failures)


if __name__ == "__main__":
    sys.exit(main())
