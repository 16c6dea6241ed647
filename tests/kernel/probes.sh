#!/bin/sh
# Every probe of one boot: root, then an unprivileged user with and without
# CAP_SYS_RAWIO and group disk, then one whom a rule lets write the usbfs nodes.
run() {
  echo "=== run $1"
  shift
  /bin/probe "$@" 2>&1
  echo "=== exit $?"
}
run root
run user --as 1000:1000
run user+rawio --as 1000:1000:rawio
run user+disk --as 1000:1000:6
run user+disk+rawio --as 1000:1000:6:rawio
for node in /dev/bus/usb/*/*; do
  chmod 0666 "$node"
done
run user+usbfs --as 1000:1000
if [ -n "${HV_BRIDGE:-}" ]; then
  run compare --compare /sim/enclosure.json
  run replug --replug /replug.sh
  for image in /bridge/*.img; do
    if cmp "$image" "/sim/${image##*/}"; then
      echo "image ${image##*/} same"
    else
      echo "image ${image##*/} differs"
    fi
  done
fi
