#!/bin/sh
# Parallel hashing of a file tree: hash_files_parallel beside `xargs -P<processors> openssl dgst -sha256`, the
# files split evenly by bytes over one openssl per processor, and `sha256sum` on the same files, warm cache.
# Usage: hash_parallel.sh BENCH_BINARY [FILES [TOTAL_MIB]]   (default 2000 files, 2048 MiB, sizes 1 KiB to 64 MiB)
set -eu

bench=${1:?usage: hash_parallel.sh BENCH_BINARY [FILES [TOTAL_MIB]]}
files=${2:-2000}
total_mib=${3:-2048}
procs=$(nproc)

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
tree=$workdir/tree
"$bench" make "$tree" "$files" $((total_mib * 1048576))
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')

# Warm-up read, and the expected digests.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null
find "$tree" -type f -print0 | xargs -0 sha256sum >"$workdir/listing"

now() { date +%s.%N; }
# Best of three wall-clock runs of a shell command, in seconds.
best() {
  b=
  for _ in 1 2 3; do
    t0=$(now)
    sh -c "$1" >/dev/null
    t1=$(now)
    b=$(echo "$t0 $t1 ${b:-0}" | awk '{ d = $2 - $1; if ($3 == 0 || d < $3) print d; else print $3 }')
  done
  echo "$b"
}

# One list per processor, largest files first to the lightest list, so each openssl gets an even share of
# bytes and only $procs processes start.
find "$tree" -type f -printf '%s %p\n' | sort -rn | awk -v n="$procs" -v dir="$workdir" '
  { best = 0; for (i = 1; i < n; i++) if (load[i] < load[best]) best = i
    load[best] += $1; print $2 > (dir "/share." best) }'

"$bench" hash "$workdir/listing"  # checks every digest once
ours=$(best "'$bench' hash '$workdir/listing'")
xargs_openssl=$(best "ls '$workdir'/share.* | xargs -P$procs -n1 sh -c 'xargs openssl dgst -sha256 <\"\$0\"'")
sha256sum=$(best "find '$tree' -type f -print0 | xargs -0 sha256sum")

echo "tree: $files files, $bytes bytes, $procs processors; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$bytes $ours $xargs_openssl $sha256sum" | awk '{
  printf "hash_files_parallel:          %7.3f s  %8.1f MB/s\n", $2, $1 / 1e6 / $2
  printf "xargs -P openssl dgst:        %7.3f s  %8.1f MB/s\n", $3, $1 / 1e6 / $3
  printf "sha256sum:                    %7.3f s  %8.1f MB/s\n", $4, $1 / 1e6 / $4
  printf "speed ratio to xargs openssl: %.2f (target >= 1.2 on two cores)\n", $3 / $2
  printf "speed ratio to sha256sum:     %.2f\n", $4 / $2
}'
