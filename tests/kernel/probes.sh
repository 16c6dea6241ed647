#!/bin/sh
# Every probe of one boot: root, then an unprivileged user with and without
# CAP_SYS_RAWIO and group disk, a user of group disk through the
# pass-through helper with and without the capability, then one whom a rule
# lets write the usbfs nodes.
run() {
  echo "=== run $1"
  shift
  "$@" 2>&1
  echo "=== exit $?"
}
# The helper as an installation has it: beside the program, with the
# capability as setcap gives it (on a tmpfs, which keeps the attribute).
mkdir -p /opt/hv
mount -t tmpfs -o mode=0755 hv /opt/hv
cp /bin/probe /libexec/hvraid-passthrough /opt/hv/
setcap cap_sys_rawio+ep /opt/hv/hvraid-passthrough || echo "=== setcap failed"
mkdir -p /opt/hv-plain
cp /bin/probe /libexec/hvraid-passthrough /opt/hv-plain/

run root /bin/probe
run user /bin/probe --as 1000:1000
run user+rawio /bin/probe --as 1000:1000:rawio
run user+disk /bin/probe --as 1000:1000:6
run user+disk+rawio /bin/probe --as 1000:1000:6:rawio
run user+disk+helper /opt/hv/probe --as 1000:1000:6
run user+disk+helper-without-capability /opt/hv-plain/probe --as 1000:1000:6
for node in /dev/bus/usb/*/*; do
  chmod 0666 "$node"
done
run user+usbfs /bin/probe --as 1000:1000
if [ -n "${HV_BRIDGE:-}" ]; then
  # Each configuration is checked against the simulation's images, and
  # whether it wrote to them at all (newer than the mark set before it).
  images() {
    for image in /bridge/*.img; do
      /bin/probe --image "$image" "/sim/${image##*/}" /tmp/mark
    done
  }
  chown -R 1000:1000 /sim
  touch /tmp/mark
  run compare-stripe-helper /opt/hv/probe --as 1000:1000:6 --compare /sim/enclosure.json 0
  images
  touch /tmp/mark
  run compare-mirror-root /bin/probe --compare /sim/enclosure.json 1
  images
  ln -s sda /dev/hvlink
  ln -s . /dev/hvfolder
  run helper-requests /opt/hv/probe --as 1000:1000:6 --helper-requests
  rm /dev/hvlink /dev/hvfolder
  run replug /bin/probe --replug /replug.sh
  # The helper too sends nothing to a new device that took the node's name.
  run replug-helper /opt/hv/probe --replug /replug.sh --as 1000:1000:6
fi

# The system disk guard as a member of the README's group (1001 here), to
# whom a rule gives the nodes of the bridge's vendor alone, never the system
# disk's: the guard must learn what it learns as root.
bridgeNodes() {
  for block in /sys/class/block/sd*; do
    [ -e "$block" ] || continue
    device=$(readlink -f "$block/device")
    while [ "$device" != /sys ] && [ ! -e "$device/idVendor" ]; do device=${device%/*}; done
    [ "$(cat "$device/idVendor" 2>/dev/null)" = 1a2b ] && echo "/dev/${block##*/}"
  done
}
for node in $(bridgeNodes); do chgrp 1001 "$node"; done
run guard-root /bin/probe --guard
run guard-hvraid-group /opt/hv/probe --as 1000:1000:1001 --guard
for node in $(bridgeNodes); do chgrp 6 "$node"; done
