#!/usr/bin/env bash
# The real Viewer over a long run: morvane-viewer on a private 2560 x 1440 X screen in one network
# namespace, the Host driver in the other, joined by a veth cable link, streaming updates in which
# 10 % of the tiles change (60 partial updates encoded before the session and replayed, so the
# figures are the Viewer's). Every minute it writes the Viewer's resident memory, descriptors,
# threads and X resources (all clients of the private screen but xrestop, the server's own
# included) to figures.txt, and a copy of its /proc smaps, to tell which mapping grew.
#
# Usage: bench/long_run.sh BUILD_DIR [MINUTES] [OUT_DIR]   (default 60 minutes, BUILD_DIR/long-run)
# VIEWER_ENV adds variables to the Viewer's environment (for example a malloc tunable). Needs root
# (namespaces) and xrestop.
set -u
build=${1:?usage: bench/long_run.sh BUILD_DIR [MINUTES] [OUT_DIR]}
minutes=${2:-60}
out=${3:-$build/long-run}
command -v xrestop >/dev/null || { echo "bench/long_run.sh: needs xrestop (Debian package xrestop)" >&2; exit 1; }
mkdir -p "$out"
rm -f "$out"/figures.txt "$out"/smaps.*
tag=$$
viewer_ns=morvane-long-$tag-v
host_ns=morvane-long-$tag-h
viewer_if=enL${tag}v
host_if=enL${tag}h
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "$viewer_ns" 2>/dev/null
  ip netns del "$host_ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp 3>"$work/display" >"$out/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"

ip netns add "$viewer_ns"
ip netns add "$host_ns"
ip link add "$viewer_if" type veth peer name "$host_if"
ip link set "$viewer_if" netns "$viewer_ns"
ip link set "$host_if" netns "$host_ns"
for side in "$viewer_ns $viewer_if 1" "$host_ns $host_if 2"; do
  set -- $side
  ip -n "$1" link set lo up
  ip -n "$1" address add "fe80::$3/64" dev "$2" nodad
  ip -n "$1" address add "169.254.10.$3/16" dev "$2"
  ip -n "$1" link set "$2" up
done

mkdir -p "$work/config/Morvane" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
printf '[General]\nlaunchAtLoginEnabled=false\nhasOpenedMenuBarControls=true\n' >"$work/config/Morvane/settings.ini"
# shellcheck disable=SC2086 # VIEWER_ENV is a list of assignments
ip netns exec "$viewer_ns" env ${VIEWER_ENV:-} DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  "$build/app/morvane-viewer" >"$out/viewer.log" 2>&1 &
viewer_pid=$!
pids+=("$viewer_pid")
ip netns exec "$host_ns" "$build/tools/host_driver" --interface "$host_if" --width 2560 --height 1440 \
  --changed 0.1 --frames 100000000 --replay 60 --discovery-ms 60000 --stall-ms 30000 \
  >"$out/driver.log" 2>"$out/driver.err" &
driver_pid=$!
pids+=("$driver_pid")
sleep 20

received() { ip netns exec "$viewer_ns" awk -v name="$viewer_if:" '$1 == name {print $2}' /proc/net/dev; }
x_resources() {
  DISPLAY=$display xrestop -b -m 1 2>/dev/null | awk '
    /^[0-9]+ - / { skip = ($3 == "xrestop") }
    skip { next }
    /windows *:/ { w += $3 } /GCs *:/ { g += $3 } /pixmaps *:/ { p += $3 }
    /:/ && !/res_|bytes|^[0-9]/ { t += $NF }
    END { print t + 0, g + 0, p + 0, w + 0 }'
}

echo "minute rss_kb fds threads x_resources x_gcs x_pixmaps x_windows received_bytes" >"$out/figures.txt"
for minute in $(seq 0 "$minutes"); do
  kill -0 "$driver_pid" 2>/dev/null || { echo "the Host driver ended before minute $minute" >>"$out/figures.txt"; break; }
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$viewer_pid/status")
  threads=$(awk '/Threads/ {print $2}' "/proc/$viewer_pid/status")
  fds=$(ls "/proc/$viewer_pid/fd" | wc -l)
  echo "$minute $rss $fds $threads $(x_resources) $(received)" >>"$out/figures.txt"
  cp "/proc/$viewer_pid/smaps" "$out/smaps.$minute" 2>/dev/null
  [ "$minute" -lt "$minutes" ] && sleep 60
done
cat "$out/figures.txt"
