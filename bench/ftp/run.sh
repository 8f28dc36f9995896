#!/usr/bin/env bash
# Uploads 200 files of 8 MB to loopback vsftpd and sshd with our clients and
# with curl -T and sftp -b, and prints MB/s of each. Needs root (vsftpd, sshd
# and a temporary local user).
set -euo pipefail
"$1/bench/ftp/bench_ftp_upload" "${TVL_BENCH_FTP_FILES:-200}" "${TVL_BENCH_FTP_MB:-8}"
