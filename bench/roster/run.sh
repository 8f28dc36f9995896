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

# A 22 MiB CSV roster (under the 24 MiB cap of a text roster) with a quote
# that never closes on its second row, the rest of the file long lines of
# notes (30,000 of them, under the row cap): the reader must end that field at a
# line break past its 64 KiB cap and keep its memory near the file's size.
# The peer is Python's csv module, which stops at its own 128 KiB field limit.
/usr/bin/python3 - "$work/stray_quote.csv" <<'PY'
import sys
with open(sys.argv[1], "w", newline="") as f:
    f.write("Shortcode,Name,#\n")
    f.write('ab,"Anna Berg,3\n')
    line = ("Notes from the coach about the season " * 54)[:2047] + "\n"
    for i in range((22 << 20) // len(line)):
        f.write(line)
PY
echo "stray_quote_bytes=$(stat -c %s "$work/stray_quote.csv")"
/usr/bin/time -f "peak_rss_kib=%M" "$build/bench/roster/bench_roster_import" "$work/stray_quote.csv" || true
/usr/bin/time -f "peer_python_csv_peak_rss_kib=%M" /usr/bin/python3 - "$work/stray_quote.csv" <<'PY'
import csv, sys
rows = 0
try:
    with open(sys.argv[1], newline="") as f:
        for row in csv.reader(f):
            rows += 1
except csv.Error as e:
    print("peer_python_csv:", e)
print("peer_python_csv_rows=%d" % rows)
PY

# Text rosters of 50,000, 200,000 and 1.3 million rows of three columns,
# about 185 bytes a row (1.3 million rows make 240 MB), and one of 50,000
# rows of ten mapped columns just under the text cap, the costliest a roster
# within the caps can be: text files take the workbooks' caps (50,000 rows,
# 500,000 cells) in at most 24 MiB, so the 200,000 and the 1.3 million rows
# are refused unread for their size, and the ones within the caps are read.
# Peak memory is the figure to watch: it must stay under 200 MB.
/usr/bin/python3 - "$work" <<'PY'
import sys
for rows in (49_999, 200_000, 1_300_000):
    with open(f"{sys.argv[1]}/roster_{rows}.csv", "w", newline="") as f:
        f.write("Name,Jersey,Team\n")
        for i in range(rows):
            f.write(f"Player Number {i} {'x' * 150},{i % 100},Team {i % 40}\n")
with open(f"{sys.argv[1]}/roster_wide.csv", "w", newline="") as f:
    f.write("Name,Jersey,Team,Position,Conference,League,Shortcode,First,Last,Prefix\n")
    for i in range(49_999):
        f.write(",".join([f"P{i:05} " + "y" * 40] * 10) + "\n")
PY
for rows in 49999 200000 1300000 wide; do
  echo "text_roster_rows=$rows bytes=$(stat -c %s "$work/roster_$rows.csv")"
  /usr/bin/time -f "peak_rss_kib=%M" "$build/bench/roster/bench_roster_import" "$work/roster_$rows.csv" || true
done

# The worst a file within the byte cap can cost, each just under it: every
# cell of ten mapped columns in Windows-1252 euro signs (three bytes each as
# UTF-8), every cell control characters (six bytes each as the answer's
# escapes), the code layout with its one long label column held three times
# (as the first name, the first label and the name it stands for),
# 500,000 cells of one letter, the most a roster may have, and UTF-16 cells
# of CJK letters (half as long again as UTF-8). All but the short cells are
# refused, each for what it would grow to, at the peak it reached by then;
# every peak must stay under 200 MB.
/usr/bin/python3 - "$work" <<'PY'
import sys
cap, rows = 24 << 20, 49_999
def write(name, header, row):
    with open(f"{sys.argv[1]}/{name}.csv", "wb") as f:
        f.write(header.encode("utf-16-le" if name.startswith("utf16") else "utf-8"))
        for i in range(rows):
            f.write(row)
mapped = "Name,Jersey,Team,Position,Conference,League,Shortcode,First,Last,Prefix\n"
per = (cap - 200) // rows - 1
cell = (per - 9) // 10
write("euro_cells", mapped, (",".join(["\x80" * cell] * 10) + "\n").encode("latin-1"))
write("control_cells", mapped, (",".join(["a" + "\x01" * (cell - 2) + "b"] * 10) + "\n").encode())
code = "Shortcode,First,Last,Team,Pos QB,Number 12\n"
write("code_layout", code, ("p," + "y" * (per - 6) + ",,,\n").encode())
write("short_cells", mapped, (",".join(["a"] * 10) + "\n").encode())
# UTF-16 with a mark, every cell a CJK letter (three bytes as UTF-8 for two).
cjk = ((cap - 400) // 2 // rows - 10) // 10
write("utf16_cells", "\ufeff" + mapped, (",".join(["\u4e2d" * cjk] * 10) + "\n").encode("utf-16-le"))
PY
for name in euro_cells control_cells code_layout short_cells utf16_cells; do
  echo "text_roster=$name bytes=$(stat -c %s "$work/$name.csv")"
  /usr/bin/time -f "peak_rss_kib=%M" "$build/bench/roster/bench_roster_import" "$work/$name.csv" || true
done
