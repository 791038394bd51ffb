#!/bin/sh
# Runs a command in a network namespace of its own, with only loopback up, so that a test
# can take the programs' fixed port without meeting anything else on the machine.
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
