#!/usr/bin/env python3
"""Discovery on every network a sender is on.

1. Two hosts on one switch with addresses but no default route (a laptop cabled straight to
   the projector's computer): the limited broadcast cannot leave, the directed one can.
2. A sender with two interfaces on two bridges finds the receivers of both networks.
3. A receiver on the same two networks answers on both, and keeps one entry at one address.

Usage: discovery_networks_test.py <path to mirabeam-headless>"""

import sys
import traceback

import netlab


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def addresses_found(host):
    return {d["ip"] for d in host.call("get_discovered_devices")}


def test_without_default_route(exe):
    with netlab.Lab("ab", exe, default_route=False) as lab:
        a = lab.start("a", log_filter="info,mirabeam_lib::cast=debug")
        b = lab.start("b")
        b.call("start_receiver")
        a.call("discover_devices")
        check(a.wait_for(lambda: lab.address("b") in addresses_found(a), timeout=5),
              f"A finds B without a default route: {a.call('get_discovered_devices')}")
        # The limited broadcast fails here: named at DEBUG, once per round, and the search goes on.
        check(a.wait_for(lambda: a.log_text().count("Discovery request to 255.255.255.255 not sent") >= 2, timeout=5),
              "the unreachable destination is named in the log")
        log = a.log_text()
        check("answered through 10.77.0.1" in log, "the interface the answer came through is logged")
        print("  found B without a default route")


def test_two_networks(exe):
    # a is on both networks; b on the first, c on the second. a's default route points into
    # the first, so the limited broadcast reaches only b's network.
    with netlab.Lab("abc", exe, networks=[["a", "b"], ["a", "c"]]) as lab:
        a = lab.start("a", log_filter="info,mirabeam_lib::cast=debug")
        for name in "bc":
            lab.start(name).call("start_receiver")
        a.call("discover_devices")
        wanted = {lab.address("b", 0), lab.address("c", 1)}
        check(a.wait_for(lambda: wanted <= addresses_found(a), timeout=5),
              f"A finds {wanted}: {a.call('get_discovered_devices')}")
        devices = a.call("get_discovered_devices")
        check(len(devices) == 2, f"one entry per receiver: {devices}")
        log = a.log_text()
        for k in (0, 1):
            check(f"answered through {lab.address('a', k)}" in log, f"answer through network {k} logged")
        print("  found receivers on both networks")


def test_receiver_on_both_networks(exe):
    # a and b are both on both networks, so b's answers reach a through each: the entry takes
    # the address that answered first and keeps it, the other answers changing nothing.
    with netlab.Lab("ab", exe, networks=[["a", "b"], ["a", "b"]]) as lab:
        a = lab.start("a", log_filter="info,mirabeam_lib::cast=debug")
        b = lab.start("b")
        b.call("start_receiver")
        a.call("discover_devices")
        check(a.wait_for(lambda: "kept at its known address" in a.log_text(), timeout=5),
              f"b answers through both networks: {a.call('get_discovered_devices')}")
        first = a.call("get_discovered_devices")
        check(len(first) == 1 and first[0]["ip"] in {lab.address("b", 0), lab.address("b", 1)},
              f"one entry at one of b's addresses: {first}")
        updates = a.count_events("devices-updated")
        check(a.wait_for(lambda: a.count_events("devices-updated") >= updates + 3, timeout=5), "b keeps answering")
        later = a.call("get_discovered_devices")
        check(later[0]["ip"] == first[0]["ip"], f"the entry stays where it was: {first} then {later}")
        print(f"  one entry for a receiver on two networks, kept at {first[0]['ip']}")


def main():
    exe = sys.argv[1]
    failed = 0
    for test in (test_without_default_route, test_two_networks, test_receiver_on_both_networks):
        print(test.__name__)
        try:
            test(exe)
        except Exception:
            traceback.print_exc()
            failed += 1
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
