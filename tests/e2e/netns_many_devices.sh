#!/usr/bin/env bash
# netns_many_devices.sh NETNS_RUN NCSIM: a namespace with more device addresses
# than one environment string can carry. The command still starts, finds the
# addresses in NC_NETNS_DEVICES_FILE (NC_NETNS_DEVICES is left out), the
# simulator takes them by file, the command's exit status is passed on, and the
# namespace is gone afterwards. A small namespace still lists its addresses in
# NC_NETNS_DEVICES too.
set -u
run=$1
ncsim=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$run" --hosts 12000 -- bash -c '
  ip netns identify > "$0/name"
  [ -z "${NC_NETNS_DEVICES+set}" ] || { echo "NC_NETNS_DEVICES is set for 12000 hosts" >&2; exit 1; }
  [ "$(wc -l < "$NC_NETNS_DEVICES_FILE")" -eq 12000 ] || { echo "not 12000 addresses in the file" >&2; exit 1; }
  [ "$(head -n 1 "$NC_NETNS_DEVICES_FILE")" = 10.77.1.1 ] || exit 1
  [ "$(tail -n 1 "$NC_NETNS_DEVICES_FILE")" = 10.77.48.250 ] || exit 1
  "$1" --addresses-file "$NC_NETNS_DEVICES_FILE" --port 0 --no-sms --max-runtime 60 --quit-on-eof < /dev/null \
    | grep -q " devices=12000$" || { echo "the simulator did not start with 12000 devices" >&2; exit 1; }
  exit 42
' "$scratch" "$ncsim"
status=$?
[ "$status" -ne 77 ] || exit 77
[ "$status" -eq 42 ] || { echo "exit status $status, not the command's 42" >&2; exit 1; }
name=$(cat "$scratch/name")
[ -n "$name" ] || { echo "no namespace name seen" >&2; exit 1; }
if ip netns list | grep -q "^$name\( \|$\)"; then
  echo "namespace $name left behind" >&2
  exit 1
fi

small=$("$run" --hosts 3 -- bash -c 'echo "$NC_NETNS_DEVICES|$(tr "\n" " " < "$NC_NETNS_DEVICES_FILE")"')
[ "$small" = "10.77.1.1 10.77.1.2 10.77.1.3|10.77.1.1 10.77.1.2 10.77.1.3 " ] \
  || { echo "small namespace: $small" >&2; exit 1; }
echo "12000 addresses by file, status passed on, namespace removed"
