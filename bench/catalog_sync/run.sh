#!/usr/bin/env bash
# The companion server under load: /ping rate and latency, wrk with 200
# connections and Connection: close (read errors), streamed uploads (RSS).
set -euo pipefail
python3 "$(dirname "${BASH_SOURCE[0]}")/load.py" "$1/tests/features/catalog_sync/catalog_sync_mdns_helper"
