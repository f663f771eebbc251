#!/bin/sh
# Runs a command in the current D-Bus session with an unlocked gnome-keyring of its own (a
# private keyring folder), ended with the command.
set -eu
home=$(mktemp -d /tmp/parlette-keyring-XXXXXX)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  sh -c 'printf pw | exec gnome-keyring-daemon --foreground --unlock --components=secrets' \
  >/dev/null 2>&1 &
keyring=$!
timeout 20 gdbus wait --session org.freedesktop.secrets
rc=0
"$@" || rc=$?
kill "$keyring" 2>/dev/null || true
wait "$keyring" 2>/dev/null || true
exit "$rc"
