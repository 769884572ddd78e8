# shellcheck shell=bash
# Sourced by the end-to-end scripts: TAP-style lines, a count of failures,
# and the ending that shows the servers' logs when anything failed.
failures=0
pass() { echo "ok - $1"; }
fail() {
  echo "FAIL - $1: $2"
  failures=$((failures + 1))
}

# A tool the script drives that is missing is a failure, not a skip.
require_tools() { # TOOL...
  local tool
  for tool; do
    command -v "$tool" >/dev/null || {
      echo "FAIL - $tool is not installed (tools/deps.sh test)"
      exit 1
    }
  done
}

# The script's last step: exit 1, with serve.sh's logs, if anything failed.
finish() {
  if [ "$failures" != 0 ]; then
    serve_logs
    echo "# $failures failed"
    exit 1
  fi
  echo "# all passed"
}
