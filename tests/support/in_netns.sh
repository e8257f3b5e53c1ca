#!/bin/sh
# Runs a test program in a network namespace of its own, so the fixed ports of
# discovery (19999) and media (20000) never collide between tests running side by side.
# The namespace has loopback and a LAN interface (one end of a veth pair) with a default route, so that
# broadcasts have somewhere to go (and come back to local listeners). Needs the right to
# make network namespaces (root, or root of a user namespace); listing a program's tests
# needs no network and runs it as it is.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
exec unshare --net sh -c '
  ip link set lo up &&
  ip link add lan0 type veth peer name lan1 &&
  ip link set lan1 up &&
  ip addr add 10.203.0.1/24 dev lan0 &&
  ip link set lan0 up &&
  ip route add default dev lan0 &&
  exec "$@"' sh "$@"
