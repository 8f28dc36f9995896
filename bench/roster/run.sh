#!/usr/bin/env bash
# Reading a 20,000-row xlsx roster written by openpyxl: time and peak memory
# against the unpacked size of the sheet.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/big.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.append(["Shortcode", "First Name", "Last Name", "Jersey", "Position", "Team", "Conference", "League"])
for i in range(20000):
    ws.append([f"p{i}", f"First{i}", f"Last{i}", i % 100, "QB", f"Team {i % 40}", "East", "Metro"])
wb.save(sys.argv[1])
PY
unpacked=$(unzip -l "$work/big.xlsx" | tail -1 | awk '{print $1}')
/usr/bin/time -f "peak_rss_kib=%M" "$build/bench/roster/bench_roster_import" "$work/big.xlsx"
echo "unpacked_bytes=$unpacked"
