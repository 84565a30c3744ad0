#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora with larvo itself. Run it again when the format code
# changes; the results are small and kept in fuzz/corpus/.
# Usage: scripts/make-fuzz-seeds.sh path/to/larvo
set -euo pipefail
larvo=$(realpath "$1")
cd "$(dirname "$0")/.."
root=$PWD
corpus=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
printf 'aaaaabbcc' > a.txt
: > empty.txt
printf '     x' > spaces.txt
cp "$root"/samples/readme.txt "$root"/samples/install.bat .
head -c 3000 "$root"/samples/scores.dat > scores.dat
"$larvo" -q -a one.arc a.txt >/dev/null
"$larvo" -q -a several.arc a.txt empty.txt spaces.txt readme.txt install.bat >/dev/null
"$larvo" -q -a -i7 ident.arc a.txt >/dev/null
"$larvo" -q -a binary.arc scores.dat >/dev/null
"$larvo" -q -a -k paths.arc ./a.txt 'readme.txt;docs\readme.txt' >/dev/null
"$larvo" -q -a -m1 set.arc a.txt readme.txt >/dev/null
"$larvo" -q -d several.arc spaces.txt >/dev/null
for f in one several ident binary paths; do
  cp $f.arc "$corpus/archive_list_fuzzer/$f.arc"
  cp $f.arc "$corpus/extract_fuzzer/$f.arc"
done
cp set.1 "$corpus/archive_list_fuzzer/volume.1"

# Decoder inputs: a byte for the method, two for the unpacked size, then the stream.
python3 - "$corpus/decoder_fuzzer" <<'PY'
import sys
out = sys.argv[1]
def seed(name, method, size, stream):
    open(f"{out}/{name}", "wb").write(bytes([method, size & 255, size >> 8]) + bytes(stream))
seed("shannon_fano_example", 0, 9, [0x05, 0xE0, 0x21, 0xFF, 0x9C, 0x01, 0xB7, 0xC0, 0x05, 0x28])
seed("fixed_example", 1, 9, [0x30, 0xC4, 0x00, 0x18, 0x8C, 0x46, 0x33, 0x18])
seed("fixed_far_match", 1, 3, [0x87, 0xFE, 0x18])
seed("empty_member", 0, 0, [0x03, 0x00, 0xFF, 0xFF, 0xB8, 0x00])
PY
python3 - "$corpus/decoder_fuzzer" binary.arc <<'PY'
import struct, sys
out, arc = sys.argv[1], open(sys.argv[2], "rb").read()
count, dsize, doff = struct.unpack_from("<HHI", arc, 4)
size, offset, _, _, info = struct.unpack_from("<IIIIB", arc, doff)
stream = arc[offset:doff]
open(f"{out}/scores_member", "wb").write(bytes([info >> 7, size & 255, (size >> 8) & 255]) + stream)
PY

printf 'aaaaabbcc' > "$corpus/round_trip_fuzzer/example"
cp readme.txt install.bat "$corpus/round_trip_fuzzer/"
head -c 2000 scores.dat > "$corpus/round_trip_fuzzer/binary"
printf '%*s' 130 '' > "$corpus/round_trip_fuzzer/spaces"
echo "seeds written to $corpus"
