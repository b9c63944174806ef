#!/usr/bin/env bash
# The whole Viewer program on the road, beside its stages, in one run: at each size, with full
# updates and with 20 changed tiles per update (raw tiles, encoded before timing and replayed by the
# Host driver),
#   (a) morvane-viewer on a private X screen of that size in one network namespace, the Host driver
#       in the other, joined by a veth cable link: updates per second and write-to-acknowledgement;
#   (b) the engine alone, headless, on the same road (road_rate, which draws nothing): updates per
#       second;
#   (c) the renderer's own time per update, as the Viewer reports it in each acknowledgement
#       (render_ms, the median).
# Target: (a)'s full-update rate at least 0.85 x the slower of (b) and (c); (a)'s 20-tile median at
# most (c)'s own time plus 2 ms. Needs root (namespaces).
#
# Usage: bench/viewer_road.sh [BUILD_DIR]   (default build-bench, an optimised build)
# Knobs (environment): ROAD_SIZES ("2560x1440 5120x2880"), ROAD_FRAMES (60).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
sizes=${ROAD_SIZES:-"2560x1440 5120x2880"}
frames=${ROAD_FRAMES:-60}
viewer=$build/app/morvane-viewer
driver=$build/tools/host_driver
road=$build/bench/road_rate
for program in "$viewer" "$driver" "$road"; do
  [ -x "$program" ] || { echo "viewer_road.sh: $program is missing; build it first" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "viewer_road.sh: skipped: needs root for network namespaces" >&2; exit 0; }

work=$(mktemp -d /tmp/morvane-viewer-road.XXXXXX)
tag=$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "mvr-$tag-v" 2>/dev/null || true
  ip netns del "mvr-$tag-h" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The cable once for the whole run.
ip netns add "mvr-$tag-v"
ip netns add "mvr-$tag-h"
ip link add "en${tag}v" type veth peer name "en${tag}h"
ip link set "en${tag}v" netns "mvr-$tag-v"
ip link set "en${tag}h" netns "mvr-$tag-h"
for side in "v 1" "h 2"; do
  set -- $side
  ip -n "mvr-$tag-$1" link set lo up
  ip -n "mvr-$tag-$1" address add "fe80::$2/64" dev "en${tag}$1" nodad
  ip -n "mvr-$tag-$1" link set "en${tag}$1" up
done

# figure NAME FILE: the median of a "NAME: median X ms" line, or the value of "NAME: X".
figure() { awk -v n="$1:" '$0 ~ "^" n { for (i = 1; i <= NF; i++) if ($i == "median") { print $(i + 1); exit } print $NF; exit }' "$2"; }

# The whole Viewer at SIZE with SHARE of the tiles changing: "updates/s median-ms".
whole() {
  local size=$1 share=$2 width=${1%x*} height=${1#*x}
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  mkdir -p "$work/config/Morvane" "$work/runtime"
  chmod 700 "$work/runtime"
  printf '[General]\nlaunchAtLoginEnabled=false\nhasOpenedMenuBarControls=true\n' >"$work/config/Morvane/settings.ini"
  ip netns exec "mvr-$tag-v" env DISPLAY=":$(head -n1 "$work/display")" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" "$viewer" >"$work/viewer.log" 2>&1 &
  local program=$!
  pids+=("$program")
  ip netns exec "mvr-$tag-h" "$driver" --interface "en${tag}h" --width "$width" --height "$height" \
    --changed "$share" --frames "$frames" --replay 3 --no-pointer --discovery-ms 60000 >"$work/driver.log" 2>&1 ||
    echo "viewer_road.sh: the Host driver failed: $(tail -n 1 "$work/driver.log")" >&2
  kill -TERM "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$work/display"
  echo "$(figure "frames per second" "$work/driver.log") $(figure "write to acknowledgement" "$work/driver.log")" \
    "$(figure "viewer render" "$work/driver.log")"
}

# The engine alone on the same road: pictures in which every tile, or 20 tiles, change in turn.
headless() {
  local size=$1 tiles=$2 width=${1%x*} height=${1#*x}
  local folder=$work/pictures-$size-$tiles
  mkdir -p "$folder"
  /usr/bin/python3 - "$folder" "$width" "$height" "$tiles" <<'EOF'
import os, sys
folder, width, height, tiles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
row = width * 4
base = bytearray(os.urandom(row * height))
across = (width + 127) // 128
count = across * ((height + 63) // 64)
for n in range(3):
    picture = bytearray(os.urandom(row * height)) if tiles == "all" else bytearray(base)
    if tiles != "all":
        for k in range(20):
            t = (n * 20 + k) % count
            x, y = (t % across) * 128, (t // across) * 64
            for line in range(y, min(y + 64, height)):
                start = line * row + x * 4
                end = line * row + min(x + 128, width) * 4
                picture[start:end] = os.urandom(end - start)
    with open(os.path.join(folder, "%02d.bgra" % n), "wb") as out:
        out.write(picture)
EOF
  "$road" --pictures "$folder" --width "$width" --height "$height" --frames "$frames" --replay \
    >"$work/road.out" 2>"$work/road.err" || echo "viewer_road.sh: road_rate failed: $(tail -n 1 "$work/road.err")" >&2
  echo "$(awk '/^updates_per_s/ { print $2 }' "$work/road.out") -"
}

echo "# $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start; raw tiles, replayed"
printf '%-10s %-8s %12s %12s %12s %12s %12s\n' size updates viewer_ups viewer_ms render_ms engine_ups engine_ms
for size in $sizes; do
  width=${size%x*}
  height=${size#*x}
  count=$(( ((width + 127) / 128) * ((height + 63) / 64) ))
  read -r wf wm wr < <(whole "$size" 1)
  read -r ef em < <(headless "$size" all)
  printf '%-10s %-8s %12s %12s %12s %12s %12s\n' "$size" full "$wf" "$wm" "$wr" "$ef" "$em"
  read -r wf wm wr < <(whole "$size" "$(awk -v c="$count" 'BEGIN { printf "%.6f", 20 / c }')")
  read -r ef em < <(headless "$size" 20)
  printf '%-10s %-8s %12s %12s %12s %12s %12s\n' "$size" 20-tile "$wf" "$wm" "$wr" "$ef" "$em"
done
