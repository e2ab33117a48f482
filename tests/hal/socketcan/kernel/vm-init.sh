#!/bin/busybox sh
# First process of the test machine that scripts/test-socketcan boots: brings
# up the CAN stack and vcan0, mounts the host's file system read-only, runs the
# tests in it for the WPILib lines @LINES@ and reports their status on the
# console before powering off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

finish() {
  echo "ORLIX-VM-RESULT $1"
  sync
  poweroff -f
}

for module in virtio_pci 9pnet_virtio 9p can can-raw vcan; do
  modprobe "$module" || { echo "vm: modprobe $module failed"; finish 90; }
done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 host /host ||
  { echo "vm: mounting the host's file system failed"; finish 91; }
for place in proc sys dev; do mount --bind "/$place" "/host/$place"; done
mount -t tmpfs tmp /host/tmp
mount -t tmpfs run /host/run
# The repository has a share of its own: the machine's /tmp is a fresh tmpfs,
# and a checkout may lie under /tmp or on another file system than /.
mkdir -p "/host@REPO@" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 repo "/host@REPO@" ||
  { echo "vm: mounting the repository @REPO@ failed"; finish 93; }
ip link set lo up
# MTU 72: room for CAN FD frames, which the 2027 line's streams carry.
ip link add dev vcan0 type vcan && ip link set vcan0 mtu 72 && ip link set vcan0 up ||
  { echo "vm: creating vcan0 failed"; finish 92; }

chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp TERM=dumb \
  /bin/sh -c 'cd "@REPO@" && tests/hal/socketcan/kernel/run-in-vm.sh @LINES@' 2>&1
finish $?
