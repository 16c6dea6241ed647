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

# The groups as a Debian system names them, and the group hvraid (1001)
# of the README's udev rule: the lines name a node's group.
printf 'root:x:0:\ndisk:x:6:\nhvraid:x:1001:\n' >/etc/group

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
  # Nor does a disk take what was meant for the one before it: another
  # bridge, whose port-0 disk has another size, takes the node between
  # IDENTIFY and WRITE. Its images start empty, like the zero files they
  # are compared with; the first bridge comes back afterwards.
  mkdir -p /other
  cp /other-enclosure.json /other/enclosure.json
  truncate -s $((300000 * 512)) /other/other-port0.img /other/zero-port0.img
  truncate -s $((240000 * 512)) /other/other-port1.img /other/zero-port1.img
  touch /tmp/mark
  run helper-replug /opt/hv/probe --helper-replug "/replug.sh /other/enclosure.json" --as 1000:1000:6
  /bin/sh /replug.sh /bridge/enclosure.json /swap/enclosure.json || echo "=== the first bridge did not come back"
  images
  for n in 0 1; do
    /bin/probe --image /other/other-port$n.img /other/zero-port$n.img /tmp/mark
  done
  # The same where only the disk on port 1 is swapped, between IDENTIFY and
  # WRITE, while the bridge stays attached, and swapped back. The swapped-in
  # disk's image starts empty and ends so (what the probe writes there it
  # puts back).
  truncate -s $((300000 * 512)) /swap/zero-port1.img
  touch /tmp/mark
  run helper-swap /opt/hv/probe --helper-swap /swap.sh --as 1000:1000:6
  images
  /bin/probe --image /swap/swap-port1.img /swap/zero-port1.img /tmp/mark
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

# Sector commands through the helper change no image: off the metadata
# sector as a user of group disk, and anything that writes through a node
# the user may only read or whose read-only flag is set.
helperSectors() {
  touch /tmp/mark
  run helper-sectors /opt/hv/probe --as 1000:1000:6 --helper-sectors
  images
  chmod 0640 /dev/sda
  touch /tmp/mark
  run helper-sectors-read-only /opt/hv/probe --as 1000:1000:6 --helper-sectors read-only
  images
  chmod 0660 /dev/sda
  # The same through a node the user may write whose read-only flag is set.
  blockdev --setro /dev/sda
  touch /tmp/mark
  run helper-sectors-read-only-flag /opt/hv/probe --as 1000:1000:6 --helper-sectors read-only
  images
  blockdev --setrw /dev/sda
}
[ -n "${HV_BRIDGE:-}" ] && helperSectors

if [ -n "${HV_BRIDGE:-}" ]; then
  # The README's set-up: its udev rule gives the bridge's disk to group
  # hvraid with mode 0660, the user is in that group, and the usbfs nodes
  # are 0664 as a desktop leaves them. Of these runs only what they say is
  # kept, not the device tree.
  brief() {
    "$@" >/tmp/brief 2>&1
    code=$?
    grep -v -e '^node ' -e '^hub ' -e '^  port ' /tmp/brief
    return $code
  }
  for node in /dev/sd*; do
    [ -b "$node" ] && chgrp 1001 "$node" && chmod 0660 "$node"
  done
  for node in /dev/bus/usb/*/*; do
    chmod 0664 "$node"
  done
  # A copy of the programs in the user's home, where the capability must not go.
  mkdir -p /home/user
  cp /bin/probe /libexec/hvraid-passthrough /home/user/
  chown -R 1000:1000 /home/user
  run readme-hvraid-without-helper brief /bin/probe --as 1000:1000:1001
  run readme-hvraid+helper brief /opt/hv/probe --as 1000:1000:1001
  run readme-hvraid+helper-in-home brief /home/user/probe --as 1000:1000:1001
  run readme-outside-hvraid+helper brief /opt/hv/probe --as 1000:1000
  run readme-disk+helper brief /opt/hv/probe --as 1000:1000:6
  for node in /dev/sd*; do
    [ -b "$node" ] && chmod 0640 "$node"
  done
  # A node the group may only read: reading works, configuring is refused.
  run readme-hvraid-reading+helper /opt/hv/probe --as 1000:1000:1001 --compare /sim/enclosure.json 0
  for node in /dev/sd*; do
    [ -b "$node" ] && chmod 0660 "$node"
  done
  # A rule that also lets the user write the usbfs nodes: the road without
  # the helper finds the bridge by its descriptor, the one with it does not.
  for node in /dev/bus/usb/*/*; do
    chmod 0666 "$node"
  done
  run readme-hvraid+usbfs-without-helper brief /bin/probe --as 1000:1000:1001
  run readme-outside-hvraid+usbfs+helper brief /opt/hv/probe --as 1000:1000
fi
