#!/bin/sh
# Runs a command with a display: the session's own, or a private Xvfb server when there is none.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
# -noreset: the server would otherwise restart whenever its last client closes, and a test that
# opens SDL video again right after closing it would find no display for a moment.
exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" "$@"
