#!/usr/bin/env bash
# dbus-daemon with its standard error sent to $PRAVEL_DBUS_LOG (used by tools/with-x.sh).
exec dbus-daemon "$@" 2>>"${PRAVEL_DBUS_LOG:-/dev/null}"
