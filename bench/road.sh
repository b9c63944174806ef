#!/usr/bin/env bash
# The whole road beside a VNC stack, in one run on this machine and on the same pictures: at each
# size, with the whole screen and with 10 % of it changing,
#   (a) the VNC stack's updates per second for Raw and Tight (the peers' vnc-rate.sh),
#   (b) the Host driver encoding the pictures live as raw tiles into the Viewer's engine over a veth
#       link between two network namespaces,
#   (c) the same with the updates encoded before timing and replayed,
# and the ratios (b)/Tight, (b)/Raw and (c)/Tight. Once per run, a short live run checks that the
# picture the Viewer decodes equals the picture sent. Needs root (namespaces, and the VNC tool
# installs its own packages).
#
# Usage: bench/road.sh [BUILD_DIR]   (default build-bench, an optimised build with road_rate)
# Knobs (environment): ROAD_SIZES ("2560x1440 5120x2880"), ROAD_SHARES ("100 10"), ROAD_SECONDS
# (about how long each of our runs lasts, 8), MORVANE_PEERS (the peers' folder, default
# ../shared/peers beside the repository), VNC_DUR (s per VNC measurement, 10).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
peers=${MORVANE_PEERS:-$repo/../shared/peers}
sizes=${ROAD_SIZES:-"2560x1440 5120x2880"}
shares=${ROAD_SHARES:-"100 10"}
seconds=${ROAD_SECONDS:-8}
road=$build/bench/road_rate

[ -x "$road" ] || { echo "road.sh: $road is missing; build the road_rate target first" >&2; exit 1; }
[ -f "$peers/vnc-rate.sh" ] && [ -f "$peers/desktop-pattern.c" ] ||
  { echo "road.sh: no peers' tools in $peers (set MORVANE_PEERS)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "road.sh: skipped: needs root for network namespaces" >&2; exit 0; }

work=$(mktemp -d /tmp/morvane-road.XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/desktop-pattern" "$peers/desktop-pattern.c" -lm
for size in $sizes; do
  for share in $shares; do
    mkdir -p "$work/$size-$share"
    "$work/desktop-pattern" "${size%x*}" "${size#*x}" "$share" "$work/$size-$share" >/dev/null
  done
done

echo "# $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "# (a) VNC stack, Raw and Tight"
SIZES="$sizes" SHARES="$shares" ENCS="raw tight" DUR=${VNC_DUR:-10} WORK="$work/vnc" \
  bash "$peers/vnc-rate.sh" | tee "$work/vnc.txt" || echo "road.sh: the VNC measurement failed; its ratios are left out"
vnc() { # vnc SIZE ENC SHARE: updates per second, or nothing
  awk -v s="$1" -v e="$2" -v p="$3%" '$1 == s && $2 == e && $3 == p { print $4 }' "$work/vnc.txt"
}

# Our runs last about `seconds`: a short probe gives the rate the frame count is chosen from.
rate() { # rate SIZE SHARE MODE FRAMES: updates per second
  local size=$1 share=$2 mode=$3 frames=$4 flag=""
  [ "$mode" = replay ] && flag=--replay
  "$road" --pictures "$work/$size-$share" --width "${size%x*}" --height "${size#*x}" \
    --frames "$frames" $flag 2>"$work/road.err" | awk '/^updates_per_s/ { print $2 }' ||
    { echo "road.sh: run failed: $(tail -n 2 "$work/road.err")" >&2; return 1; }
}
measure() { # measure SIZE SHARE MODE
  local probe
  probe=$(rate "$1" "$2" "$3" 20)
  rate "$1" "$2" "$3" "$(awk -v r="$probe" -v s="$seconds" 'BEGIN { n = int(r * s); print (n < 30 ? 30 : n) }')"
}

last=${sizes##* }
echo "# lossless check: $last, whole screen changing, live"
"$road" --pictures "$work/$last-${shares%% *}" --width "${last%x*}" --height "${last#*x}" --frames 24 --check |
  grep '^lossless' || { echo "road.sh: the lossless check failed" >&2; exit 1; }

echo "# (b) live raw tiles, (c) replayed raw tiles; updates per second"
printf '%-9s %6s %8s %8s %8s %8s %9s %8s %9s\n' size change vnc_raw vnc_tight live replay live/tight live/raw replay/tight
for size in $sizes; do
  for share in $shares; do
    live=$(measure "$size" "$share" live)
    replay=$(measure "$size" "$share" replay)
    raw=$(vnc "$size" raw "$share"); tight=$(vnc "$size" tight "$share")
    awk -v size="$size" -v share="$share" -v raw="${raw:-0}" -v tight="${tight:-0}" -v live="$live" -v replay="$replay" '
      function ratio(a, b) { return b > 0 ? sprintf("%.1f", a / b) : "-" }
      BEGIN { printf "%-9s %5s%% %8.1f %8.1f %8.1f %8.1f %9s %8s %9s\n", size, share, raw, tight, live, replay,
              ratio(live, tight), ratio(live, raw), ratio(replay, tight) }'
  done
done
echo "# targets at 5120x2880: live/tight >= 10 with the whole screen and with 10 % changing; live/raw >= 3"
