#!/bin/sh
# Runs a command as an ordinary user, so that file permissions apply to it even when the
# tests themselves run as root.
if [ "$(id -u)" -eq 0 ]; then
    export HOME=/tmp
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
fi
exec "$@"
