#!/usr/bin/env bash
# program_two_cards.sh PROGRAM: on the computer with two cards that
# netns-two-cards makes, starts the simulator in each LAN and then PROGRAM in
# the host, and passes when each LAN has seen exactly one broadcast query,
# sent from the host's own address on that LAN's card.
set -u
. "$(dirname "$0")/../../scripts/ncsim.sh"
program=$1
begin_two_card_test
start_lan_ncsims "$work" || exit 1
QT_QPA_PLATFORM=offscreen "$program" >"$work/tool.log" 2>&1 &
pids+=("$!")
tool=$!
seen() { grep -c "^query 255.255.255.255 from $2:" "$work/$1.log"; }
for _ in $(seq 200); do
  [ "$(seen A "$NC_NETNS_HOST_A")" -ge 1 ] && [ "$(seen B "$NC_NETNS_HOST_B")" -ge 1 ] && break
  sleep 0.05
done
sleep 0.5  # a second query per LAN would have come by now
ok=1
for lan in A B; do
  host_var=NC_NETNS_HOST_$lan
  queries=$(grep -c '^query ' "$work/$lan.log")
  from_host=$(seen $lan "${!host_var}")
  if [ "$queries" -ne 1 ] || [ "$from_host" -ne 1 ]; then
    echo "LAN $lan: $queries queries, $from_host from ${!host_var}; expected one from it"; ok=0
  fi
done
if [ $ok -ne 1 ]; then cat "$work/A.log" "$work/B.log" "$work/tool.log"; exit 1; fi
kill -0 "$tool" 2>/dev/null || { echo "the program ended by itself"; cat "$work/tool.log"; exit 1; }
