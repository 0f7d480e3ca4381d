#!/usr/bin/env bash
# program_stays_quiet.sh PROGRAM: inside a namespace made by netns-run, starts
# a simulated device on the namespace's device address with the client's
# default SMS port, then PROGRAM offscreen. Passes when PROGRAM is still
# running after a few seconds, holds no socket of its own, and the device has
# seen neither a connection nor a frame: the client opens a link only when the
# user presses its connect button.
set -u
. "$(dirname "$0")/../../../scripts/ncsim.sh"
program=$1
[ -n "${NC_NETNS_DEVICES:-}" ] || { echo "not inside a test namespace" >&2; exit 77; }
device=${NC_NETNS_DEVICES%% *}
work=$(mktemp -d)
sim=""
tool=""
cleanup() {
  [ -n "$tool" ] && kill "$tool" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
start_ncsim "$work/sim.log" --addresses "$device" --port 0 --sms-port 1234 --max-runtime 120 || exit 1
sim=$NCSIM_PID

QT_QPA_PLATFORM=offscreen "$program" >"$work/tool.log" 2>&1 &
tool=$!
# Watch it for three seconds: a client that connected or sent at start would
# show up in the device's log or in the socket table meanwhile.
for _ in $(seq 60); do
  kill -0 "$tool" 2>/dev/null || { echo "the program ended by itself"; cat "$work/tool.log"; exit 1; }
  sleep 0.05
done
fail=0
if grep -q '^sms-' "$work/sim.log"; then
  echo "the device saw traffic from a client that nobody asked to connect:"
  grep '^sms-' "$work/sim.log"
  fail=1
fi
if command -v ss >/dev/null 2>&1; then
  sockets=$(ss -tuanpH 2>/dev/null | grep "pid=$tool," || true)
  if [ -n "$sockets" ]; then
    echo "the program holds sockets at start:"; echo "$sockets"
    fail=1
  fi
fi
kill -0 "$tool" 2>/dev/null || { echo "the program ended by itself"; cat "$work/tool.log"; exit 1; }
[ "$fail" -eq 0 ] || { cat "$work/tool.log"; exit 1; }
echo "program stayed up for 3 s without opening a link"
