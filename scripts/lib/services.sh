# Helpers for the services that tests need. Sourced by scripts/test; every service is started
# here, tracked by its PID and stopped when the script ends.

VORPELL_SERVICE_PIDS=()
VORPELL_RUN_DIR=${VORPELL_RUN_DIR:-$PWD/build/test-run}
rm -rf "$VORPELL_RUN_DIR"
mkdir -p "$VORPELL_RUN_DIR"

vorpell_stop_services() {
  local pid
  for pid in "${VORPELL_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${VORPELL_SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  VORPELL_SERVICE_PIDS=()
}
trap vorpell_stop_services EXIT

# vorpell_track PID: stop this process when the tests end.
vorpell_track() {
  VORPELL_SERVICE_PIDS+=("$1")
}

# vorpell_wait_until NAME SECONDS COMMAND...: polls COMMAND until it succeeds; fails loudly.
vorpell_wait_until() {
  local name=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "test: $name did not come up within ${seconds}s" >&2
      return 1
    fi
    sleep 0.1
  done
}
