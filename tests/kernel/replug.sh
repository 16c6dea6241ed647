#!/bin/sh
# Unplugs the emulated bridge from vhci-hcd and plugs in the bridge of the
# enclosure file $1 (by default the one it was) in its place: a new USB
# device, whose disk takes the node name the old one had. With $2 the
# bridge can swap its disks for those of that enclosure file (swap.sh).
enclosure=${1:-/bridge/enclosure.json}
echo 0 >/sys/devices/platform/vhci_hcd.0/detach
tries=0
while [ -e /sys/class/block/sda ] && [ "$tries" -lt 300 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
/bin/usbip_bridge "$enclosure" ${2:+"$2"} &
echo $! >/tmp/usbip_bridge.pid
tries=0
until [ -e /sys/class/block/sda ] || [ "$tries" -ge 300 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
sleep 0.5
[ -b /dev/sda ] || exit 1
chgrp 6 /dev/sda && chmod 0660 /dev/sda
