#!/bin/sh
# SHA-256 of one file: sha256_file_hex beside `openssl dgst -sha256` and `sha256sum`, warm cache; the
# benchmark binary times the first call and then ROUNDS rounds after a warm-up.
# Usage: sha256_file.sh BENCH_BINARY [FILE [ROUNDS]]   (without FILE, a 1 GiB file of random bytes is made in a
# temp dir)
set -eu

bench=${1:?usage: sha256_file.sh BENCH_BINARY [FILE [ROUNDS]]}
file=${2:-}
rounds=${3:-5}
if [ -z "$file" ]; then
  workdir=$(mktemp -d)
  trap 'rm -rf "$workdir"' EXIT
  file=$workdir/data.bin
  head -c 1073741824 /dev/urandom >"$file"
fi

"$bench" "$file" "$rounds"
