#!/usr/bin/env bash
# Compression ratio of the compress stage against gzip -6 on the same text.
#
# usage: bench/compress_ratio.sh [BIN_DIR]   (default: build/bin)
#
# Builds nothing: it uses the compress and decompress programs in BIN_DIR. The
# text is bench/make_corpus.py's corpus (at least 1 MiB of English-like lines
# from a fixed seed). compress runs alone with the descriptor pair write 1,
# read 0 on its channel (descriptor 10), as the manager would wire it as the
# only stage; its output is then fed back through decompress to make sure
# the figures belong to a stream that comes back whole. A figure, not a test:
# it prints and never fails on the ratio.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
for program in compress decompress; do
  [ -x "$bin/$program" ] || { echo "compress_ratio: no $bin/$program (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_corpus.py" "$work/corpus.txt"
# The end-of-stream marker closes the input, as a user's NUL line would.
printf '\0\n' >>"$work/corpus.txt"

# Descriptor pair: write to 1, read from 0, 32-bit little-endian each.
printf '\1\0\0\0\0\0\0\0' >"$work/pair"

start=$(date +%s%N)
"$bin/compress" 10<"$work/pair" <"$work/corpus.txt" >"$work/compressed"
compress_ns=$(( $(date +%s%N) - start ))
"$bin/decompress" 12<"$work/pair" <"$work/compressed" >"$work/restored"

# Both sides without the marker: the text alone.
head -c -2 "$work/corpus.txt" >"$work/text"
head -c -2 "$work/compressed" >"$work/stream"
head -c -2 "$work/restored" >"$work/back"
if cmp -s "$work/text" "$work/back"; then round_trip="yes"; else round_trip="NO"; fi
gzip -6 -c "$work/text" >"$work/text.gz"

text_bytes=$(stat -c %s "$work/text")
text_lines=$(wc -l <"$work/text")
ours=$(stat -c %s "$work/stream")
gzip_bytes=$(stat -c %s "$work/text.gz")

awk -v in_bytes="$text_bytes" -v lines="$text_lines" -v ours="$ours" -v gz="$gzip_bytes" \
    -v ns="$compress_ns" -v back="$round_trip" 'BEGIN {
  printf "corpus: %d bytes in %d lines (bench/make_corpus.py, fixed seed)\n", in_bytes, lines
  printf "%-12s %12s %12s %10s\n", "", "bytes in", "bytes out", "out/in"
  printf "%-12s %12d %12d %10.4f\n", "compress", in_bytes, ours, ours / in_bytes
  printf "%-12s %12d %12d %10.4f\n", "gzip -6", in_bytes, gz, gz / in_bytes
  printf "compress / gzip -6: %.3f   (target: at most 1.0)\n", ours / gz
  printf "compress took %.1f s (its 2 s wait after wiring included); round trip exact: %s\n", ns / 1e9, back
}'
[ "$round_trip" = yes ]
