#!/bin/sh
# Swaps the disks behind the emulated bridge (usbip_bridge started with a
# second enclosure file, its pid in /tmp/usbip_bridge.pid) and waits until
# the bridge answers for the other ones; the device stays attached.
rm -f /tmp/swapped
kill -USR1 "$(cat /tmp/usbip_bridge.pid)" || exit 1
tries=0
until [ -e /tmp/swapped ] || [ "$tries" -ge 300 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
[ -e /tmp/swapped ]
