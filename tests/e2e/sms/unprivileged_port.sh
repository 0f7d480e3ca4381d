#!/usr/bin/env bash
# unprivileged_port.sh TEST: inside a namespace made by netns-run (where the
# ports below 1024 are privileged as on any Linux), runs the window test TEST
# as the user nobody twice: from a plain copy, which must report how to get the
# privilege, and from a copy that carries cap_net_bind_service as the package
# installs the client, which must open the default port 1000.
# The copies live in a scratch folder that nobody can read, whatever the
# permissions of the build tree.
set -u
test_program=$1
[ -n "${NC_NETNS_HOST:-}" ] || { echo "not inside a test namespace" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "needs root to run the test as another user; skipped" >&2; exit 77; }
command -v setpriv >/dev/null 2>&1 || { echo "setpriv missing (util-linux); skipped" >&2; exit 77; }
getent passwd nobody >/dev/null || { echo "no user nobody; skipped" >&2; exit 77; }
group=$(id -gn nobody)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
install -d -m 700 -o nobody -g "$group" "$work/home"
install -m 755 "$test_program" "$work/plain"
install -m 755 "$test_program" "$work/granted"

as_nobody() {
  setpriv --reuid=nobody --regid="$group" --clear-groups \
    env HOME="$work/home" XDG_RUNTIME_DIR="$work/home" QT_QPA_PLATFORM=offscreen "$@"
}

echo "== without the privilege"
as_nobody NC_EXPECT_PORT_PRIVILEGE=0 "$work/plain" || exit 1

echo "== with cap_net_bind_service on the program file"
if ! command -v setcap >/dev/null 2>&1; then
  echo "setcap missing (libcap2-bin): the granted case was not run" >&2
  exit 0
fi
if ! setcap cap_net_bind_service=+ep "$work/granted" 2>"$work/setcap.log"; then
  # Some filesystems hold no file capabilities; the package says the same.
  echo "setcap failed on $work: $(cat "$work/setcap.log"); the granted case was not run" >&2
  exit 0
fi
as_nobody NC_EXPECT_PORT_PRIVILEGE=1 "$work/granted" || exit 1
