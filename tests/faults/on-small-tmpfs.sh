#!/bin/sh
# Runs a command in a mount namespace of its own with a 256 KiB tmpfs whose path is in
# KIVO_SMALL_TMPFS, so a test can fill a disk without touching the machine's.
exec unshare --mount --map-root-user sh -c '
    dir=$(mktemp -d) &&
    mount -t tmpfs -o size=256k tmpfs "$dir" &&
    KIVO_SMALL_TMPFS="$dir" exec "$0" "$@"' "$@"
