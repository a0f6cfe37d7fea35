#!/bin/sh
# Runs a command with a display: the session's own, or a private Xvfb server when there is none.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
# The server picks a free display number itself and writes it to -displayfd once it accepts
# connections, so servers started at once (other test programs, other checkouts) never race for a
# number and the command never meets a display that is not ready yet.
dir=$(mktemp -d "${TMPDIR:-/tmp}/gw-display-XXXXXX") || exit 1
server=
finish() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap 'finish; exit 130' INT TERM HUP
mkfifo "$dir/ready" || { finish; exit 1; }
# -noreset: the server would otherwise restart whenever its last client closes, and a test that
# opens SDL video again right after closing it would find no display for a moment.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$dir/ready" 2>"$dir/log" &
server=$!
number=
read -r number <"$dir/ready"
case "$number" in
  ''|*[!0-9]*)
    echo "with-display.sh: the virtual display (Xvfb) did not start:" >&2
    cat "$dir/log" >&2
    finish
    exit 1 ;;
esac
DISPLAY=":$number" "$@"
status=$?
finish
exit "$status"
