#!/usr/bin/env bash
# Boots Debian's kernel in QEMU once per layout with an initramfs of our
# own, runs every probe of tests/kernel/probes.sh in it and compares what
# they print, through NORMALISE (tests/kernel/probe_text.h), with
# tests/kernel/expected/<layout>.txt: once, or where a bridge has several
# LUNs once per order in which the guest has the kernel name them. In the layout
# emulated-bridge, SERVER attaches the bridge of tests/kernel/enclosure.json
# to the guest's vhci-hcd as a USB device. HELPER is hvraid-passthrough,
# which the probes give CAP_SYS_RAWIO with setcap in the guest.
#
#   tests/kernel/run.sh PROBE SERVER HELPER NORMALISE WORKDIR [LAYOUT...]
#
# KERNEL_TEST_UPDATE=1 writes the expected files from the first pass.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
probe=$(realpath "$1")
server=$(realpath "$2")
helper=$(realpath "$3")
normalise=$(realpath "$4")
work=$(realpath -m "$5")
shift 5
layouts=("$@")
((${#layouts[@]})) || layouts=(virtio-system hub-lun-optical usb-system-uas emulated-bridge)

kernel=$(ls /boot/vmlinuz-* | sort -V | tail -n 1)
release=${kernel#/boot/vmlinuz-}
moddir=/lib/modules/$release

rm -rf "$work"
mkdir -p "$work/stage"
stage=$work/stage

# The modules in dependency order: each after what modules.dep says it needs.
# crc-t10dif and crc64-rocksoft find their algorithms at run time, so the
# generic ones are named before them.
wanted=(usb-common usbcore xhci-hcd xhci-pci scsi_common scsi_mod
  crct10dif_common crct10dif_generic crc-t10dif crc64 crc64_rocksoft_generic crc64-rocksoft t10-pi
  sd_mod sg cdrom sr_mod
  virtio virtio_ring virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk
  crc16 mbcache jbd2 crc32c_generic ext4)
declare -A depsOf loaded
while IFS=: read -r module deps; do
  name=${module##*/}
  name=${name%.ko}
  depsOf[${name//-/_}]="$module:$deps"
done <"$moddir/modules.dep"
: >"$stage/modules.load"
: >"$stage/modules.usbip"
: >"$stage/modules.storage"
list=modules.load
load() {
  local key=${1//-/_}
  [[ -n ${loaded[$key]:-} ]] && return
  [[ -n ${depsOf[$key]:-} ]] || { echo "no module $1 in $moddir" >&2; exit 1; }
  loaded[$key]=1
  local entry=${depsOf[$key]}
  local file=${entry%%:*} dep
  for dep in ${entry#*:}; do
    dep=${dep##*/}
    load "${dep%.ko}"
  done
  mkdir -p "$stage/lib/modules/$(dirname "$file")"
  cp "$moddir/$file" "$stage/lib/modules/$file"
  local params=
  [[ $key == usb_storage ]] && params=delay_use=0
  echo "$file $params" >>"$stage/$list"
}
for m in "${wanted[@]}"; do load "$m"; done
# Loaded once the USB devices are there: init binds them one at a time.
list=modules.storage
load usb-storage
load uas
# Loaded only where the emulated bridge is attached.
list=modules.usbip
load usbip-core
load vhci-hcd

# busybox for every tool, the probe, the helper and setcap with the
# libraries they link.
mkdir -p "$stage"/{bin,libexec,proc,sys,dev,tmp,etc}
cp "$(command -v busybox)" "$stage/bin/busybox"
for applet in $("$stage/bin/busybox" --list); do
  [[ -e $stage/bin/$applet ]] || ln -s busybox "$stage/bin/$applet"
done
cp "$probe" "$stage/bin/probe"
cp "$server" "$stage/bin/usbip_bridge"
cp "$helper" "$stage/libexec/hvraid-passthrough"
setcap=$(command -v setcap || echo /usr/sbin/setcap)
cp "$setcap" "$stage/bin/setcap"
for lib in $(ldd "$probe" "$server" "$helper" "$setcap" | grep -o '/[^ ]*' | grep -v ':$' | sort -u); do
  mkdir -p "$stage$(dirname "$lib")"
  cp -L "$lib" "$stage$lib"
done
cp "$here/init" "$stage/init"
cp "$here/probes.sh" "$stage/probes.sh"
cp "$here/replug.sh" "$stage/replug.sh"
cp "$here/swap.sh" "$stage/swap.sh"
cp "$here/enclosure.json" "$stage/enclosure.json"
cp "$here/other-enclosure.json" "$stage/other-enclosure.json"
cp "$here/swap-enclosure.json" "$stage/swap-enclosure.json"
chmod 0755 "$stage/init" "$stage/probes.sh"
# Owned by root in the guest whoever builds it, as an installation is.
(cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$work/initramfs.gz"

# The system disk: the same files in an ext2 image, its sector 0 signed.
signature='\x78\x56\x34\x12'
systemImage() {
  mke2fs -q -t ext2 -d "$stage" "$1" 96M >/dev/null
  printf "$signature" | dd of="$1" bs=1 seek=440 conv=notrunc status=none
}
disk() { truncate -s 64M "$work/$1.img"; }

status=0
for layout in "${layouts[@]}"; do
  args=(-device qemu-xhci,id=xhci)
  case $layout in
    virtio-system)
      # A virtio system disk, a disk and a keyboard on the root hub.
      systemImage "$work/system.img"
      disk one
      args+=(-drive if=none,id=sys,file="$work/system.img",format=raw -device virtio-blk-pci,drive=sys
        -drive if=none,id=one,file="$work/one.img",format=raw
        -device usb-storage,bus=xhci.0,port=1,drive=one,serial=DISK0001
        -device usb-kbd,bus=xhci.0,port=2)
      append="hv.bind=2-1:1.0=1 hv.root=/dev/vda"
      ;;
    hub-lun-optical)
      # A hub with three disks, an optical drive, a bridge with two LUNs.
      disk a; disk b; disk c; disk lun0; disk lun1
      args+=(-device usb-hub,bus=xhci.0,port=1)
      for n in 1 2 3; do
        d=$(echo abc | cut -c$n)
        args+=(-drive if=none,id=$d,file="$work/$d.img",format=raw
          -device usb-storage,bus=xhci.0,port=1.$n,drive=$d,serial=HUBDISK$n)
      done
      args+=(-drive if=none,id=cd,media=cdrom
        -device usb-storage,bus=xhci.0,port=2,drive=cd,serial=OPTICAL1
        -device usb-bot,bus=xhci.0,port=3,id=bot
        -drive if=none,id=lun0,file="$work/lun0.img",format=raw -device scsi-hd,bus=bot.0,scsi-id=0,lun=0,drive=lun0
        -drive if=none,id=lun1,file="$work/lun1.img",format=raw -device scsi-hd,bus=bot.0,scsi-id=0,lun=1,drive=lun1)
      append="hv.bind=1-1.1:1.0=1,1-1.2:1.0=1,1-1.3:1.0=1,2-2:1.0=1,2-3:1.0=2"
      ;;
    usb-system-uas)
      # The system disk on USB, a UAS disk beside it.
      systemImage "$work/usbsystem.img"
      disk uas
      args+=(-drive if=none,id=sys,file="$work/usbsystem.img",format=raw
        -device usb-storage,bus=xhci.0,port=1,drive=sys,serial=SYSTEM01
        -device usb-uas,bus=xhci.0,port=2,id=uas
        -drive if=none,id=uasdisk,file="$work/uas.img",format=raw -device scsi-hd,bus=uas.0,scsi-id=0,lun=0,drive=uasdisk)
      append="hv.bind=2-1:1.0=1,2-2:1.0=1 hv.root=/dev/sda"
      ;;
    emulated-bridge)
      # Nothing but the emulated bridge, on vhci-hcd.
      append="hv.bind=3-1:1.0=1 hv.bridge=1"
      ;;
    *) echo "unknown layout $layout" >&2; exit 1 ;;
  esac

  start=$(date +%s.%N)
  # Software emulation unless asked otherwise: a nested KVM can start and
  # then hang the guest before its first line.
  timeout 300 qemu-system-x86_64 -machine q35 -accel "${KERNEL_TEST_ACCEL:-tcg}" -cpu max -m 512 -smp 1 \
    -nographic -no-reboot -nodefaults -serial stdio \
    -kernel "$kernel" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 loglevel=3 panic=-1 $append" \
    "${args[@]}" </dev/null 2>"$work/$layout.qemu.log" | tr -d '\r' >"$work/$layout.log" || true
  end=$(date +%s.%N)
  awk -v l="$layout" -v s="$start" -v e="$end" 'BEGIN { printf "boot %s: %.1f s\n", l, e - s }'

  # What the probes printed, each pass from its marker (the first may
  # follow the firmware's last words on its line) to its end marker.
  sed -n '/=== pass /,/^=== end/p' "$work/$layout.log" | sed '1s/^.*=== pass /=== pass /' >"$work/$layout.passes"
  rm -f "$work/$layout".pass-*
  awk -v to="$work/$layout.pass-" '/^=== pass /{n++} {print >(to n ".raw")}' "$work/$layout.passes"
  grep -q '^=== passes done' "$work/$layout.log" || {
    echo "layout $layout: the guest stopped before the end of its passes (console in $work/$layout.log)"
    status=1
  }
  expected=$here/expected/$layout.txt
  for raw in "$work/$layout".pass-*.raw; do
    [[ -e $raw ]] || break
    pass=$(head -n 1 "$raw")
    text=${raw%.raw}.txt
    if ! tail -n +2 "$raw" | "$normalise" >"$text"; then
      echo "layout $layout, ${pass#=== }: the probes' text cannot be normalised"
      status=1
      continue
    fi
    [[ ${KERNEL_TEST_UPDATE:-} == 1 && $raw == *.pass-1.raw ]] && cp "$text" "$expected"
    if ! diff -u "$expected" "$text"; then
      echo "layout $layout, ${pass#=== }: the probes differ from $expected (console in $work/$layout.log)"
      status=1
    fi
  done
done
exit $status
