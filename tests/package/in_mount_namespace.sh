#!/bin/sh
# Runs a test in a mount namespace of its own, as root of a user namespace where the system
# allows one (an ordinary user too), else as root directly: there the package test lays its
# private installation over /usr without touching the system's.
if unshare --user --map-root-user --mount true 2>/dev/null; then
  exec unshare --user --map-root-user --mount "$@"
elif [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount "$@"
fi
echo "in_mount_namespace: this system lets this user make no user namespace, so the package test cannot install into a private root; run it as root" >&2
exit 1
