#!/usr/bin/env bash
# cards_with_ipv6.sh TEST: inside the namespace that netns-run made, the card
# nc0 gets an IPv6 address beside its IPv4 one and a card v6only with IPv6
# addresses alone is added (a link-local one and another), as on a LAN that
# runs IPv6 too; then TEST describes the cards. "nodad": the addresses are
# there at once, not after the duplicate address detection.
set -u
test=$1
if ! ip -6 addr add fd00:77::1/64 dev nc0 nodad 2>/dev/null; then
  echo "cards_with_ipv6: no IPv6 here; skipped" >&2
  exit 77
fi
ip link add v6only type veth peer name v6peer || exit 1
ip -6 addr add fd00:78::1/64 dev v6only nodad || exit 1
ip -6 addr add fe80::78:1/64 dev v6only nodad || exit 1
ip link set v6peer up && ip link set v6only up || exit 1
NC_IPV6_CARDS=1 exec "$test" namespaceCardsDescribed
