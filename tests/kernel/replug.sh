#!/bin/sh
# Unplugs the emulated bridge from vhci-hcd and plugs it in again: a new USB
# device, whose disk takes the node name the old one had.
echo 0 >/sys/devices/platform/vhci_hcd.0/detach
tries=0
while [ -e /sys/class/block/sda ] && [ "$tries" -lt 300 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
/bin/usbip_bridge /bridge/enclosure.json &
tries=0
until [ -e /sys/class/block/sda ] || [ "$tries" -ge 300 ]; do
  tries=$((tries + 1))
  sleep 0.1
done
sleep 0.5
[ -b /dev/sda ] || exit 1
chgrp 6 /dev/sda && chmod 0660 /dev/sda
