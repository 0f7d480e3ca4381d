# Sourced by the scripts that run the device simulator beside a program.
#
# start_ncsim LOG ARGS...: starts "$NCSIM" ARGS... in the background with its
# output in LOG, leaves its pid in NCSIM_PID, and returns once the simulator
# reports itself ready (status 1, with its log on stderr, if it does not).
start_ncsim() {
  local log=$1
  shift
  "${NCSIM:?NCSIM names the simulator}" "$@" >"$log" 2>&1 &
  NCSIM_PID=$!
  local _
  for _ in $(seq 200); do
    grep -q '^ncsim ready' "$log" && return 0
    sleep 0.05
  done
  cat "$log" >&2
  echo "the simulator did not start" >&2
  return 1
}

# begin_two_card_test: for a test that runs on the computer with two cards that
# netns-two-cards makes (anywhere else it ends the script with status 77, the
# skip): makes the folder "$work" for its files and the array pids, and at
# exit stops every pid in it and removes the folder.
begin_two_card_test() {
  [ -n "${NC_NETNS_A:-}" ] && [ -n "${NC_NETNS_B:-}" ] || { echo "not on the two-card test computer" >&2; exit 77; }
  work=$(mktemp -d)
  pids=()
  trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
}

# start_lan_ncsims WORK [ARGS...]: on the computer with two cards that
# netns-two-cards makes, starts "$NCSIM" inside each LAN's namespace on that
# LAN's device addresses (LAN B's box at its factory address among them), with
# its log in WORK/A.log and WORK/B.log, and appends each pid to the array pids.
# ARGS go to LAN B's simulator only. Status 1 when one does not start.
start_lan_ncsims() {
  local work=$1
  shift
  local real=${NCSIM:?NCSIM names the simulator} lan ns_var devices_var addresses wrapper
  local extra
  for lan in A B; do
    ns_var=NC_NETNS_$lan
    devices_var=NC_LAN_${lan}_DEVICES
    addresses=$(echo ${!devices_var} $([ $lan = B ] && echo "$NC_FOREIGN_DEVICE") | tr ' ' ',')
    # start_ncsim runs "$NCSIM" as one word: the namespace's simulator goes through a wrapper.
    wrapper="$work/ncsim-$lan"
    printf '#!/usr/bin/env bash\nexec ip netns exec %q %q "$@"\n' "${!ns_var}" "$real" > "$wrapper"
    chmod +x "$wrapper"
    extra=()
    [ $lan = B ] && extra=("$@")
    NCSIM=$wrapper start_ncsim "$work/$lan.log" --addresses "$addresses" --port 5678 --no-sms --max-runtime 120 \
      "${extra[@]}" || return 1
    pids+=("$NCSIM_PID")
  done
}
