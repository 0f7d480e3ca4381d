#!/usr/bin/env bash
# ncctl_two_cards.sh NCCTL: on the computer with two cards that
# netns-two-cards makes, with the simulator in each LAN: discover lists the
# devices of both LANs, the box at its factory address behind the second card
# among them, and apply saves that box through the card it answered on; show
# and set reach that box by its address alone, though no route points to it.
set -u
. "$(dirname "$0")/../../scripts/ncsim.sh"
ncctl=$1
begin_two_card_test
# Both simulators number their MACs alike; the factory box gets one of its own.
printf '[%s]\nMAC=0200C0A80118\n' "$NC_FOREIGN_DEVICE" > "$work/b.ini"
start_lan_ncsims "$work" --settings "$work/b.ini" || exit 1
fail() { echo "FAIL: $*"; cat "$work"/*.log; exit 1; }

"$ncctl" discover --json --timeout 800 > "$work/found.json" 2> "$work/discover.err" || fail "discover exited $?: $(cat "$work/discover.err")"
want=$(( $(echo $NC_LAN_A_DEVICES | wc -w) + $(echo $NC_LAN_B_DEVICES | wc -w) + 1 ))
got=$(grep -c '"address":' "$work/found.json")
[ "$got" -eq "$want" ] || fail "discover listed $got devices, expected $want: $(cat "$work/found.json")"
grep -q "\"address\":\"$NC_FOREIGN_DEVICE\"" "$work/found.json" || fail "the factory box behind the second card is missing"
[ "$(grep -c '^query 255.255.255.255' "$work/A.log")" -eq 1 ] || fail "LAN A did not see exactly one query"
[ "$(grep -c '^query 255.255.255.255' "$work/B.log")" -eq 1 ] || fail "LAN B did not see exactly one query"

echo '[{"mac":"0200C0A80118","remotePort":"7100"}]' > "$work/rows.json"
"$ncctl" apply "$work/rows.json" --json > "$work/apply.json" 2>&1 || fail "apply exited $?: $(cat "$work/apply.json")"
grep -q '"result":"saved"' "$work/apply.json" || fail "not saved: $(cat "$work/apply.json")"
for _ in $(seq 40); do grep -q "^save $NC_FOREIGN_DEVICE\$" "$work/B.log" && break; sleep 0.05; done
grep -q "^set $NC_FOREIGN_DEVICE .*+TSRPORT=7100;" "$work/B.log" || fail "the set command did not reach the factory box"
grep -q "^save $NC_FOREIGN_DEVICE\$" "$work/B.log" || fail "AT&W did not reach the factory box"
# No route leads to the factory address: the query by the routing table is
# lost on the first card, the one out of the second card reaches the box.
"$ncctl" show "$NC_FOREIGN_DEVICE" --json --timeout 1500 > "$work/show.json" 2> "$work/show.err" \
  || fail "show exited $?: $(cat "$work/show.err")"
grep -q '"mac":"0200C0A80118"' "$work/show.json" || fail "show did not read the factory box: $(cat "$work/show.json")"
grep -q "^query $NC_FOREIGN_DEVICE from 10.88.0.1:" "$work/B.log" || fail "the query did not leave by the second card"
"$ncctl" set "$NC_FOREIGN_DEVICE" remotePort=7200 --timeout 1500 > "$work/set.out" 2>&1 || fail "set exited $?: $(cat "$work/set.out")"
for _ in $(seq 40); do [ "$(grep -c "^save $NC_FOREIGN_DEVICE\$" "$work/B.log")" -ge 2 ] && break; sleep 0.05; done
grep -q "^set $NC_FOREIGN_DEVICE .*+TSRPORT=7200;" "$work/B.log" || fail "set did not reach the factory box"
[ "$(grep -c "^save $NC_FOREIGN_DEVICE\$" "$work/B.log")" -ge 2 ] || fail "AT&W of set did not reach the factory box"
echo "ok"
