#!/bin/sh
# SHA-256 of one file: sha256_file_hex beside `openssl dgst -sha256` and `sha256sum`, warm cache.
# Usage: sha256_file.sh BENCH_BINARY [FILE]   (without FILE, a 1 GiB file of random bytes is made in a temp dir)
set -eu

bench=${1:?usage: sha256_file.sh BENCH_BINARY [FILE]}
file=${2:-}
workdir=
if [ -z "$file" ]; then
  workdir=$(mktemp -d)
  trap 'rm -rf "$workdir"' EXIT
  file=$workdir/data.bin
  head -c 1073741824 /dev/urandom >"$file"
fi
size=$(stat -c %s "$file")

now() { date +%s.%N; }
# Best of three wall-clock runs of a command over the file, as MB/s.
rate() {
  best=
  for _ in 1 2 3; do
    t0=$(now)
    "$@" "$file" >/dev/null
    t1=$(now)
    best=$(echo "$t0 $t1 ${best:-0}" | awk '{ d = $2 - $1; if ($3 == 0 || d < $3) print d; else print $3 }')
  done
  echo "$size $best" | awk '{ printf "%.1f", $1 / 1e6 / $2 }'
}

cat "$file" >/dev/null  # warm-up read: every tool then reads from the page cache

ours_digest=$("$bench" "$file" | cut -d' ' -f1)
openssl_digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
[ "$ours_digest" = "$openssl_digest" ] || { echo "digest mismatch: $ours_digest vs $openssl_digest" >&2; exit 1; }

ours=$(rate "$bench")
openssl=$(rate openssl dgst -sha256)
sha256sum=$(rate sha256sum)

echo "file: $file ($size bytes)"
echo "sha256_file_hex:     $ours MB/s"
echo "openssl dgst:        $openssl MB/s"
echo "sha256sum:           $sha256sum MB/s"
echo "$ours $openssl $sha256sum" | awk '{ printf "ratio to openssl:    %.2f\nratio to sha256sum:  %.2f\n", $1 / $2, $1 / $3 }'
