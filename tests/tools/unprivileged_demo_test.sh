#!/usr/bin/env bash
# The demo's namespace part as an ordinary user: scripts/run --demo --binaries on a world-readable
# copy of the programs, run as a user id that nobody uses, with an ordinary user's PATH. Needs root
# to take that id; skipped (exit 77) without root or where the kernel refuses unprivileged user
# namespaces.
#
#   unprivileged_demo_test.sh SCRIPT VIEWER HOST_DRIVER GRAB_SCREEN COMPARE_SCREEN
set -euo pipefail

if [ "$#" -ne 5 ]; then
  echo "usage: $0 SCRIPT VIEWER HOST_DRIVER GRAB_SCREEN COMPARE_SCREEN" >&2
  exit 2
fi
script=$1
shift
if [ "$(id -u)" != 0 ]; then
  echo "skipped: taking an unused user id needs root"
  exit 77
fi

# A user id with no account and no process.
uid=""
for candidate in $(seq 61000 61999); do
  if ! getent passwd "$candidate" >/dev/null && ! getent group "$candidate" >/dev/null &&
     ! ps -e -o uid= | grep -qx " *$candidate"; then
    uid=$candidate
    break
  fi
done
[ -n "$uid" ] || { echo "no unused user id between 61000 and 61999" >&2; exit 1; }
as_user=(setpriv --reuid "$uid" --regid "$uid" --clear-groups)
if ! "${as_user[@]}" unshare --user --map-root-user --net true 2>/dev/null; then
  echo "skipped: this kernel refuses unprivileged user namespaces"
  exit 77
fi

copy="$(mktemp -d /tmp/morvane-unprivileged-demo.XXXXXX)"
cleanup() {
  rm -rf "$copy"
}
trap cleanup EXIT
mkdir -p "$copy/scripts" "$copy/bin/demo" "$copy/home"
cp "$script" "$copy/scripts/run"
cp "$@" "$copy/bin/"
chmod -R a+rX "$copy"
chown "$uid:$uid" "$copy/bin/demo" "$copy/home"

status=0
# In the sanitizer build the programs are checked for memory errors, not for the leaks the Vulkan
# driver leaves at exit.
timeout -k 10 100 "${as_user[@]}" env -i HOME="$copy/home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  "$copy/scripts/run" --demo --binaries "$copy/bin" --size 960x540 --frames 20 >"$copy/output" 2>&1 || status=$?
cat "$copy/output"
left="$(ps -e -o pid=,uid=,args= | awk -v uid="$uid" '$2 == uid' || true)"
if [ -n "$left" ]; then
  echo "FAILED: processes of user $uid are left behind:"
  echo "$left"
  exit 1
fi
# Its work folder, the X server's socket and lock file: all gone, as the copy soon is.
kept="$(find /tmp -maxdepth 2 -user "$uid" -not -path "$copy" -not -path "$copy/*" 2>/dev/null || true)"
if [ -n "$kept" ]; then
  echo "FAILED: files of user $uid are left behind:"
  echo "$kept"
  exit 1
fi
if [ "$status" != 0 ]; then
  echo "FAILED: scripts/run --demo ended with $status as user $uid"
  [ ! -f "$copy/bin/demo/viewer.log" ] || { echo "viewer log:"; cat "$copy/bin/demo/viewer.log"; }
  exit 1
fi
grep -qx "screen equals the Host's last picture" "$copy/output" || {
  echo "FAILED: no screen-equals line"
  exit 1
}
echo "passed as user $uid"
