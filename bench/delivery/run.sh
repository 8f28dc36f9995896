#!/usr/bin/env bash
# ZIP export of ~1.9 GB against zip -r -6 and -0, a 4 GiB ZIP64 archive, an
# SFTP send against sftp -b, and FTP and FTPS sends of 200 files against
# curl -T. Needs root (vsftpd, sshd, ProFTPD). TVL_BENCH_DELIVERY_ONLY=zip,
# zip64, sftp, send, ftps or scale (250 to 2,000 files of 1 KiB through the send
# command, the time per file at each size) runs that part alone, and game runs the table of a
# game's sets (500 x 137 KB, 20 x 8 MB, 5 x 200 MB over FTP, FTPS and SFTP
# against curl -T and sftp -b on one and four processes), which the full run
# leaves out; TVL_BENCH_ROUNDS sets the alternated rounds (3).
# TVL_BENCH_PIN=0,1,2 runs the whole bench on those processors: the program,
# the servers it starts and the peer tools then share them, as on a busy
# laptop.
set -euo pipefail
bash "$(dirname "$0")/../../scripts/fetch-proftpd.sh" "$1/third_party/proftpd"
if [ -n "${TVL_BENCH_PIN:-}" ]; then
  exec taskset -c "$TVL_BENCH_PIN" "$1/bench/delivery/bench_delivery"
fi
"$1/bench/delivery/bench_delivery"
