#!/bin/sh
# Runs a command with a display: the session's own, or a private Xvfb server when there is none.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$@"
