#!/usr/bin/env bash
# ZIP export of ~1.9 GB against zip -r -6, a 4 GiB ZIP64 archive, and an FTP
# send of 200 files against curl -T. Needs root (vsftpd). Each part runs once:
# TVL_BENCH_DELIVERY_ONLY=zip, zip64 or send runs that part alone.
set -euo pipefail
"$1/bench/delivery/bench_delivery"
