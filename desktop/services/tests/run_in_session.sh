#!/bin/sh
# Runs one test binary in a private D-Bus session with a private HOME and an unlocked keyring.
set -eu
home=$(mktemp -d /tmp/parlette-services-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_DATA_DIRS="$home/.local/share:/usr/share"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
dbus-run-session -- sh -c '
  # The keyring runs in the foreground of this shell so that it ends with the test.
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  timeout 10 gdbus wait --session org.freedesktop.secrets
  rc=0
  "$@" || rc=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$rc"' sh "$@"
