#!/usr/bin/env bash
# larvo's benchmark: packing, unpacking, testing and listing speed, packed size and peak memory,
# side by side with gzip, zip, arj and LHA. Not a test; CI never runs it. Numbers from a shared or busy
# machine move from run to run: compare the CPU columns and the larvo/peer ratios of one run.
#
# Usage, from anywhere (it works in the repository root):
#   bench/run.sh               the comparison table (takes several minutes)
#   bench/run.sh --scaling     larvo packing 2 MiB, 20 MiB and 200 MiB: time per MiB and peak RSS
#   bench/run.sh --micro [ARGS...]
#                              build the codec micro-benchmarks (Google Benchmark) in build/bench
#                              with -DLARVO_BENCH=ON and run them; ARGS go to the benchmark
#                              binary, e.g. --benchmark_filter=decoder
# Environment:
#   BENCH_RUNS=N      timed runs per command (default 5), after one warm-up run
#   BENCH_CACHE=DIR   corpus cache, kept between runs (default build/bench-corpus)
#   BENCH_WORK=DIR    archives and unpacked files of this run (default build/bench-work)
#
# What it does: installs what is missing with apt-get (hyperfine, gzip, zip, unzip, arj,
# jlha-utils, lhasa, time, python3; a peer that cannot be installed is reported and skipped);
# builds larvo Release in build/release; assembles the corpus once into the cache: the "mixed"
# corpus of ../shared/bench/make-corpus.sh (big-mixed.bin, 20 MiB; small/, 575 files) and the 11
# Canterbury files of ../shared/corpus/canterbury.
#
# Inputs and commands (each command runs in the input's directory; every pack writes a fresh
# archive, every unpack goes to a fresh empty directory, both prepared outside the timing):
#   larvo   larvo -a -q -c ARC NAMES (one packing thread per CPU, the default); the same with
#           --threads=1, and --threads=2 where the CPUs are not 2, in a table of their own,
#           each archive compared with the one-thread archive; for small/ also -k with the names in a directive file
#           (@list), since members keep their paths only with -k. Unpack: larvo -q ARC (it
#           makes the directories, as the peers do). Test: larvo -q --test ARC. List:
#           larvo -q -l ARC. For the directories (small/, Canterbury) unpacking and testing run
#           with the default threads and with --threads=1 (and --threads=2 where the CPUs are
#           not 2) in the thread table too; its peak RSS column holds unpacking's with two.
#   cat     the big file's unpack table also has cat FILE > OUT: copying the unpacked 20 MiB,
#           the floor that unpacking cannot go below. GNU cat copies inside the kernel
#           (copy_file_range), so its bytes never pass through a program's own memory.
#   gzip    gzip -6. For the directories (small/, Canterbury) the peer is tar plus gzip, timed
#           together: tar cf - NAMES | gzip -6 > ARC, gzip -dc ARC | tar xf -; listing them is
#           tar tzf ARC, which has to decompress everything. The big file: gzip -6 -c, gzip -dc,
#           gzip -l. Test: gzip -t ARC.
#   zip     zip -6 -q -r ARC NAMES; unzip -q ARC; unzip -tq ARC; unzip -l ARC.
#   arj     arj a -r -y -i ARC NAMES (arj's default method 1); arj x -y -i ARC; arj t -y ARC;
#           arj l ARC.
#   lha     packing: jlha ao5q ARC NAMES (jlha-utils, a Java LHA packer: -lh5- members, and a JVM
#           start in every run); unpacking, testing and listing: lhasa xq ARC, lhasa tq ARC,
#           lhasa l ARC.
#
# Timing: hyperfine runs every run of one command before it starts the next command, so on a
# noisy machine the commands would see different loads. Instead each (input, operation) is
# measured in rounds: every round is one hyperfine call with --runs 1 over all its commands, in
# an order rotated from round to round; the first round adds --warmup 1. The table gives medians
# over the rounds of the wall time and of the CPU time (user + system) of each command. MB/s is
# input bytes (10^6) over that median; the ratios are larvo's cost over the peer's (above 1:
# larvo is slower or bigger), of the medians and, per round, the median of the ratios within the
# rounds, which holds when the machine's speed drifts between rounds. Peak RSS comes from one
# extra run under /usr/bin/time -f %M (for a pipeline, of gzip, its main program). After the
# timed runs every unpacked tree is compared with its input.
set -uo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
RUNS=${BENCH_RUNS:-5}
CACHE=$(mkdir -p "${BENCH_CACHE:-build/bench-corpus}" && cd "${BENCH_CACHE:-build/bench-corpus}" && pwd)
WORK_BASE=${BENCH_WORK:-build/bench-work}
BUILT_LARVO="$ROOT/build/release/larvo"
LARVO=$BUILT_LARVO  # after the build: a private copy in the work directory
MODE=compare
case "${1:-}" in
    --scaling) MODE=scaling; shift ;;
    --micro) MODE=micro; shift ;;
    "") ;;
    -h | --help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (try --help)" >&2; exit 2 ;;
esac
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_RUNS must be a positive number" >&2; exit 2; }

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }
q() { printf '%q' "$1"; }

# ------------------------------------------------------------------ dependencies
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# Installs the packages that are missing; never fails: what cannot be installed stays missing.
ensure_packages() {
    local missing=() package
    command -v dpkg-query >/dev/null 2>&1 || { say "no dpkg: installing nothing"; return 0; }
    for package in "$@"; do installed "$package" || missing+=("$package"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); else
            say "not root and no sudo: cannot install ${missing[*]}"; return 0
        fi
    fi
    say "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq >&2 || say "apt-get update failed"
    if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" \
        >&2; then
        # One package that is not to be had must not keep the others out.
        for package in "${missing[@]}"; do
            DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$package" >&2 ||
                say "could not install $package"
        done
    fi
}

build_larvo() {
    say "building larvo (Release) in build/release"
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLARVO_TESTS=OFF >/dev/null &&
        cmake --build build/release --target larvo >&2 || die "building larvo failed"
    [ -x "$BUILT_LARVO" ] || die "no $BUILT_LARVO after the build"
}

# The benchmark runs a copy of the binary: build/release may be rebuilt while it runs.
use_larvo_copy() {
    cp "$BUILT_LARVO" "$WORK/larvo" || die "cannot copy $BUILT_LARVO"
    LARVO="$WORK/larvo"
}

# ------------------------------------------------------------------ corpus
SHARED="$ROOT/../shared"

make_mixed_corpus() {
    if [ ! -s "$CACHE/mixed/SHA256SUMS" ]; then
        [ -f "$SHARED/bench/make-corpus.sh" ] || die "no $SHARED/bench/make-corpus.sh"
        say "assembling the mixed corpus into $CACHE/mixed (once)"
        rm -rf "$CACHE/mixed"
        local status=0
        bash "$SHARED/bench/make-corpus.sh" "$CACHE/mixed" >&2 || status=$?
        # The script cuts its big file with a pipe into "head -c"; under pipefail the writer's
        # SIGPIPE (141) can end it after the corpus is complete but before it writes the sums.
        if [ "$status" -eq 141 ] && [ "$(stat -c %s "$CACHE/mixed/big-mixed.bin" 2>/dev/null)" = 20971520 ] &&
            [ -d "$CACHE/mixed/small" ] && [ ! -s "$CACHE/mixed/SHA256SUMS" ]; then
            (cd "$CACHE/mixed" && find big-mixed.bin small -type f | sort |
                xargs -d '\n' sha256sum >SHA256SUMS) && status=0
        fi
        [ "$status" -eq 0 ] || die "make-corpus.sh failed"
    fi
}

make_corpus() {
    make_mixed_corpus
    if [ ! -f "$CACHE/canterbury.complete" ]; then
        [ -d "$SHARED/corpus/canterbury" ] || die "no $SHARED/corpus/canterbury"
        rm -rf "$CACHE/canterbury" && mkdir -p "$CACHE/canterbury"
        cp "$SHARED/corpus/canterbury/"* "$CACHE/canterbury/" && chmod u+w "$CACHE/canterbury/"*
        touch "$CACHE/canterbury.complete"
    fi
    mkdir -p "$CACHE/lists"
    (cd "$CACHE/mixed/small" && find . -type f | sed 's|^\./||' | sort) >"$CACHE/lists/small.txt"
    (cd "$CACHE/canterbury" && find . -maxdepth 1 -type f | sed 's|^\./||' | sort) \
        >"$CACHE/lists/canterbury.txt"
}

# ------------------------------------------------------------------ measuring
# A command set: parallel arrays of names, preparations and commands, then measure_set. "@T@"
# in a command marks where its main program starts: the peak RSS is measured there, not of the
# shell around it (which alone takes more than most of the tools).
NAMES=() PREPS=() CMDS=()
declare -A FAILED=()
add_command() { NAMES+=("$1"); PREPS+=("$2"); CMDS+=("$3"); }

record() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$WORK/results.tsv"; }

# measure_set INPUT OP [RUNS_PER_ROUND [shell]]: probes every command once (its peak RSS; a
# failing one is dropped), then times the survivors in alternating rounds. Commands of a few
# milliseconds (listing) take several runs per round and no shell ("none"), since hyperfine
# cannot subtract a shell's start-up from so short a run.
measure_set() {
    local input=$1 op=$2 per_round=${3:-1} shell=${4:-bash} i rss status
    local names=() preps=() cmds=()
    local timer
    timer="/usr/bin/time -f %M -o $(q "$WORK/rss.txt") "
    for i in "${!NAMES[@]}"; do
        bash -c "${PREPS[$i]}" >/dev/null 2>&1
        rss=n/a
        rm -f "$WORK/rss.txt"
        if [ -x /usr/bin/time ]; then
            bash -c "${CMDS[$i]//@T@/$timer}" >"$WORK/probe.log" 2>&1
            status=$?
            rss=$(tail -n 1 "$WORK/rss.txt" 2>/dev/null)
        else
            bash -c "${CMDS[$i]//@T@/}" >"$WORK/probe.log" 2>&1
            status=$?
        fi
        if [ "$status" -ne 0 ]; then
            say "$input $op: ${NAMES[$i]} failed (status $status), skipped: $(tail -n 2 "$WORK/probe.log" | tr '\n' ' ')"
            record "$input" "$op" "${NAMES[$i]}" status "failed"
            FAILED["$input.${NAMES[$i]}"]=1
            continue
        fi
        record "$input" "$op" "${NAMES[$i]}" rss_kib "$rss"
        names+=("${NAMES[$i]}") preps+=("${PREPS[$i]}") cmds+=("${CMDS[$i]//@T@/}")
    done
    NAMES=() PREPS=() CMDS=()
    local n=${#names[@]}
    [ "$n" -gt 0 ] || return 0

    local round shift j args
    for ((round = 0; round < RUNS; round++)); do
        args=(--shell="$shell" --runs "$per_round" --style none)
        [ "$round" -eq 0 ] && args+=(--warmup 1)
        for ((j = 0; j < n; j++)); do
            i=$(((j + round) % n))
            args+=(-n "${names[$i]}" --prepare "${preps[$i]}" "${cmds[$i]}")
        done
        printf '   %s %s: round %d/%d\r' "$input" "$op" $((round + 1)) "$RUNS" >&2
        if ! hyperfine "${args[@]}" --export-json "$WORK/json/$input.$op.$round.json" \
            >>"$WORK/hyperfine.log" 2>&1; then
            say "$input $op: hyperfine failed in round $((round + 1)) (see $WORK/hyperfine.log)"
            rm -f "$WORK/json/$input.$op.$round.json"
        fi
    done
    printf '%60s\r' '' >&2
}

# The peers that are there, by the tools each needs.
have() { command -v "$1" >/dev/null 2>&1; }
PEERS=()
find_peers() {
    PEERS=()
    { have gzip && have tar; } && PEERS+=(gzip) || say "gzip or tar missing: skipped"
    { have zip && have unzip; } && PEERS+=(zip) || say "zip or unzip missing: skipped"
    have arj && PEERS+=(arj) || say "arj missing: skipped"
    { have jlha && have lhasa; } && PEERS+=(lha) || say "jlha or lhasa missing: skipped"
}

# bench_input KEY DIR BYTES LARVO_OPTS LARVO_NAMES PEER_NAMES SINGLE_FILE
bench_input() {
    local key=$1 dir=$2 bytes=$3 lopts=$4 lnames=$5 pnames=$6 single=$7
    local d arc out tool
    d=$(q "$dir")
    record "$key" - - input_bytes "$bytes"
    if [ -n "$single" ]; then record "$key" - - files 1; else
        record "$key" - - files "$(wc -l <"$CACHE/lists/$key.txt")"
    fi

    arcname() { # tool -> archive path
        case $1 in
            larvo) echo "$WORK/a/$key.arc" ;; larvo-*) echo "$WORK/a/$key.${1#larvo-}.arc" ;; gzip) [ -n "$single" ] && echo "$WORK/a/$key.gz" ||
                echo "$WORK/a/$key.tar.gz" ;;
            zip) echo "$WORK/a/$key.zip" ;; arj) echo "$WORK/a/$key.arj" ;;
            lha) echo "$WORK/a/$key.lzh" ;;
        esac
    }

    # larvo packs with one thread per CPU by default; larvo-1t and larvo-2t pin the count
    # (larvo-2t only where the default is not 2 already). Their archives must be identical.
    local threaded=(larvo-1t)
    [ "$(nproc)" -ne 2 ] && threaded+=(larvo-2t)
    say "$key: pack"
    for tool in larvo "${threaded[@]}" "${PEERS[@]}"; do
        arc=$(q "$(arcname $tool)")
        case $tool in
            larvo) add_command larvo "rm -f $arc" "cd $d && @T@$(q "$LARVO") -a -q -c $lopts $arc $lnames" ;;
            larvo-*)
                add_command "$tool" "rm -f $arc" \
                    "cd $d && @T@$(q "$LARVO") --threads=${tool//[!0-9]/} -a -q -c $lopts $arc $lnames" ;;
            gzip)
                if [ -n "$single" ]; then
                    add_command gzip "rm -f $arc" "@T@gzip -6 -c $d/$pnames > $arc"
                else
                    add_command gzip "rm -f $arc" "cd $d && tar cf - $pnames | @T@gzip -6 > $arc"
                fi ;;
            zip) add_command zip "rm -f $arc" "cd $d && @T@zip -6 -q -r $arc $pnames" ;;
            arj) add_command arj "rm -f $arc" "cd $d && @T@arj a -r -y -i $arc $pnames" ;;
            lha) add_command lha "rm -f $arc" "cd $d && @T@jlha ao5q $arc $pnames" ;;
        esac
    done
    measure_set "$key" pack
    for tool in larvo "${threaded[@]}" "${PEERS[@]}"; do
        [ -f "$(arcname $tool)" ] && [ -z "${FAILED[$key.$tool]:-}" ] &&
            record "$key" pack "$tool" packed_bytes "$(stat -c %s "$(arcname $tool)")"
    done
    for tool in larvo "${threaded[@]}"; do
        if cmp -s "$(arcname larvo-1t)" "$(arcname $tool)"; then
            record "$key" pack "$tool" same_as_1t yes
        else
            record "$key" pack "$tool" same_as_1t DIFFERS
            say "$key: the archive of $tool differs from the one-thread archive"
        fi
    done

    # Unpacking and testing with pinned thread counts where there are members to share out;
    # all of them read the default's archive.
    local unpackers=(larvo)
    [ -z "$single" ] && unpackers+=("${threaded[@]}")
    local floor=()
    [ -n "$single" ] && floor=(cat)
    say "$key: unpack"
    for tool in "${unpackers[@]}" "${floor[@]}" "${PEERS[@]}"; do
        case $tool in larvo-* | cat) arc=$(q "$(arcname larvo)") ;; *)
            [ -f "$(arcname $tool)" ] && [ -z "${FAILED[$key.$tool]:-}" ] || continue
            arc=$(q "$(arcname $tool)") ;;
        esac
        out=$(q "$WORK/out/$key.$tool")
        local fresh="rm -rf $out && mkdir -p $out"
        case $tool in
            larvo) add_command larvo "$fresh" "cd $out && @T@$(q "$LARVO") -q $arc" ;;
            larvo-*)
                add_command "$tool" "$fresh" \
                    "cd $out && @T@$(q "$LARVO") --threads=${tool//[!0-9]/} -q $arc" ;;
            cat) add_command cat "$fresh" "@T@cat $d/$pnames > $out/$pnames" ;;
            gzip)
                if [ -n "$single" ]; then
                    add_command gzip "$fresh" "@T@gzip -dc $arc > $out/$pnames"
                else
                    add_command gzip "$fresh" "cd $out && @T@gzip -dc $arc | tar xf -"
                fi ;;
            zip) add_command zip "$fresh" "cd $out && @T@unzip -q $arc" ;;
            arj) add_command arj "$fresh" "cd $out && @T@arj x -y -i $arc" ;;
            lha) add_command lha "$fresh" "cd $out && @T@lhasa xq $arc" ;;
        esac
    done
    measure_set "$key" unpack
    for tool in "${unpackers[@]}" "${floor[@]}" "${PEERS[@]}"; do
        out="$WORK/out/$key.$tool"
        [ -d "$out" ] && [ -z "${FAILED[$key.$tool]:-}" ] || continue
        if [ -n "$single" ]; then
            cmp -s "$dir/$pnames" "$out/$pnames"
        else
            diff -r "$dir" "$out" >/dev/null 2>&1
        fi && record "$key" unpack "$tool" roundtrip ok || {
            record "$key" unpack "$tool" roundtrip DIFFERS
            say "$key: $tool's unpacked files differ from the input"
        }
    done

    # Checking an archive is unpacking without the disk: every member decoded and its CRC
    # compared, nothing written.
    say "$key: test"
    for tool in "${unpackers[@]}" "${PEERS[@]}"; do
        case $tool in larvo-*) arc=$(q "$(arcname larvo)") ;; *)
            [ -f "$(arcname $tool)" ] && [ -z "${FAILED[$key.$tool]:-}" ] || continue
            arc=$(q "$(arcname $tool)") ;;
        esac
        case $tool in
            larvo) add_command larvo true "@T@$(q "$LARVO") -q --test $arc >/dev/null" ;;
            larvo-*)
                add_command "$tool" true \
                    "@T@$(q "$LARVO") --threads=${tool//[!0-9]/} -q --test $arc >/dev/null" ;;
            gzip) add_command gzip true "@T@gzip -t $arc" ;;
            zip) add_command zip true "@T@unzip -tq $arc >/dev/null" ;;
            arj) add_command arj true "@T@arj t -y $arc >/dev/null" ;;
            lha) add_command lha true "@T@lhasa tq $arc" ;;
        esac
    done
    measure_set "$key" test

    say "$key: list"
    for tool in larvo "${PEERS[@]}"; do
        [ -f "$(arcname $tool)" ] && [ -z "${FAILED[$key.$tool]:-}" ] || continue
        arc=$(q "$(arcname $tool)")
        case $tool in
            larvo) add_command larvo true "@T@$(q "$LARVO") -q -l $arc" ;;
            gzip) [ -n "$single" ] && add_command gzip true "@T@gzip -l $arc" ||
                add_command gzip true "@T@tar tzf $arc" ;;
            zip) add_command zip true "@T@unzip -l $arc" ;;
            arj) add_command arj true "@T@arj l $arc" ;;
            lha) add_command lha true "@T@lhasa l $arc" ;;
        esac
    done
    measure_set "$key" list 10 none
}

new_work_dir() {
    WORK=$(mkdir -p "$WORK_BASE" && cd "$WORK_BASE" && pwd)
    rm -rf "$WORK/a" "$WORK/out" "$WORK/json" "$WORK/results.tsv" "$WORK/hyperfine.log"
    mkdir -p "$WORK/a" "$WORK/out" "$WORK/json"
    : >"$WORK/results.tsv"
}

machine_note() {
    printf 'machine: %s cores, %s; load average %s; %s runs per command (medians)\n' \
        "$(nproc)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" \
        "$(cut -d' ' -f1-3 /proc/loadavg)" "$RUNS"
    local changes=""
    [ -n "$(git status --porcelain -- src CMakeLists.txt 2>/dev/null)" ] && changes=" + uncommitted changes"
    printf 'larvo: built from git %s%s\n' "$(git rev-parse --short HEAD 2>/dev/null || echo '?')" "$changes"
}

# ------------------------------------------------------------------ modes
run_compare() {
    ensure_packages hyperfine gzip tar zip unzip arj jlha-utils lhasa time python3 cmake g++ make
    have hyperfine || die "hyperfine is missing and could not be installed"
    have python3 || die "python3 is missing and could not be installed"
    build_larvo
    make_corpus
    find_peers
    new_work_dir
    use_larvo_copy
    local names small_names
    names=$(tr '\n' ' ' <"$CACHE/lists/canterbury.txt")
    small_names="@$(q "$CACHE/lists/small.txt")"
    local small_bytes big_bytes cant_bytes
    big_bytes=$(stat -c %s "$CACHE/mixed/big-mixed.bin")
    small_bytes=$(find "$CACHE/mixed/small" -type f -printf '%s\n' | awk '{s+=$1} END{print s}')
    cant_bytes=$(cd "$CACHE/canterbury" && stat -c %s $names | awk '{s+=$1} END{print s}')

    bench_input big "$CACHE/mixed" "$big_bytes" "" big-mixed.bin big-mixed.bin single
    bench_input small "$CACHE/mixed/small" "$small_bytes" "-k" "$small_names" usr ""
    bench_input canterbury "$CACHE/canterbury" "$cant_bytes" "" "$names" "$names" ""

    machine_note
    BENCH_RUNS=$RUNS python3 "$ROOT/bench/report.py" compare "$WORK"
}

run_scaling() {
    ensure_packages hyperfine time python3 cmake g++ make
    have hyperfine || die "hyperfine is missing and could not be installed"
    have python3 || die "python3 is missing and could not be installed"
    build_larvo
    make_mixed_corpus
    local big="$CACHE/mixed/big-mixed.bin" s="$CACHE/scaling"
    mkdir -p "$s"
    [ -s "$s/2MiB.bin" ] || head -c 2097152 "$big" >"$s/2MiB.bin"
    ln -sf "$big" "$s/20MiB.bin"
    if [ "$(stat -c %s "$s/200MiB.bin" 2>/dev/null || echo 0)" -ne 209715200 ]; then
        say "making the 200 MiB input (big-mixed.bin ten times, once)"
        for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$big"; done >"$s/200MiB.bin"
    fi
    new_work_dir
    use_larvo_copy
    local size arc
    for size in 2MiB 20MiB 200MiB; do
        arc=$(q "$WORK/a/$size.arc")
        record "$size" - - input_bytes "$(stat -L -c %s "$s/$size.bin")"
        add_command "$size" "rm -f $arc" "cd $(q "$s") && @T@$(q "$LARVO") -a -q -c $arc $size.bin"
    done
    say "scaling: pack 2, 20 and 200 MiB"
    measure_set scaling pack
    for size in 2MiB 20MiB 200MiB; do
        [ -f "$WORK/a/$size.arc" ] && record scaling pack "$size" packed_bytes "$(stat -c %s "$WORK/a/$size.arc")"
    done
    machine_note
    BENCH_RUNS=$RUNS python3 "$ROOT/bench/report.py" scaling "$WORK"
}

run_micro() {
    ensure_packages libbenchmark-dev cmake g++ make
    say "building the codec micro-benchmarks in build/bench"
    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLARVO_TESTS=OFF -DLARVO_BENCH=ON \
        >/dev/null && cmake --build build/bench --target codec_bench >&2 ||
        die "building the micro-benchmarks failed"
    local input="$CACHE/mixed/big-mixed.bin"
    [ -f "$input" ] || input=""
    LARVO_BENCH_INPUT="$input" "$ROOT/build/bench/bench/codec_bench" "$@"
}

case $MODE in
    compare) run_compare ;;
    scaling) run_scaling ;;
    micro) run_micro "$@" ;;
esac
