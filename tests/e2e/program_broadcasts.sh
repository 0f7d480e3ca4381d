#!/usr/bin/env bash
# program_broadcasts.sh PROGRAM: inside a namespace made by netns-run, starts
# the simulator on the namespace's device addresses and then PROGRAM, and
# passes when the devices have seen PROGRAM's broadcast query from this host.
set -u
. "$(dirname "$0")/../../scripts/ncsim.sh"
program=$1
[ -n "${NC_NETNS_DEVICES:-}" ] || { echo "not inside a test namespace" >&2; exit 77; }
addresses=$(echo "$NC_NETNS_DEVICES" | tr ' ' ',')
work=$(mktemp -d)
cleanup() { kill "$sim" "$tool" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
start_ncsim "$work/sim.log" --addresses "$addresses" --port 5678 --no-sms --max-runtime 120 || exit 1
sim=$NCSIM_PID
QT_QPA_PLATFORM=offscreen "$program" >"$work/tool.log" 2>&1 &
tool=$!
for _ in $(seq 200); do
  grep -q "^query 255.255.255.255 from $NC_NETNS_HOST:" "$work/sim.log" && break
  sleep 0.05
done
if ! grep -q "^query 255.255.255.255 from $NC_NETNS_HOST:" "$work/sim.log"; then
  echo "no broadcast query reached the devices"; cat "$work/sim.log" "$work/tool.log"; exit 1
fi
kill -0 "$tool" 2>/dev/null || { echo "the program ended by itself"; cat "$work/tool.log"; exit 1; }
