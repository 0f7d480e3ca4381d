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
