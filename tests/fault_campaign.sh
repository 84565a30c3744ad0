#!/usr/bin/env bash
# Fault-injection campaign: runs larvo under libfiu's fiu-run, which makes the POSIX calls it
# wraps (open, close, read, write, pread, pwrite, fsync, rename, unlink, the directory calls,
# the memory-mapping calls, malloc) fail at random, and checks after every round that
#   - every file the round may change (the archive, the volumes, the unpacked files) holds
#     either what it held before or exactly what a run without faults makes, and every other
#     file, the inputs included, is untouched;
#   - no temporary file is left: no ".larvo-*" anywhere, no "larvo-scratch-*" in TMPDIR;
#   - the status is 0 only when the whole result is there and the output is the full one, and
#     255 otherwise: a signal, an abort or any other status is a finding.
# A round is one scenario (a new archive, an append, members replaced by newer files, a new
# volume set over an older one, a delete, an unpack over older files, a tree of directories
# packed with its paths, and unpacked into a tree that holds older files), --threads=1 or 2, one failure point pattern, one
# probability and one seed for libfiu's random choices (FIU_PRNG_SEED); the campaign's own
# choices come from its base seed, so the same base seed gives the same rounds in the same
# order. Each finding prints the command that replays its round; a replay keeps its directory.
# With --threads=2 the order of the two threads' calls, and so which call a given random draw
# hits, may differ from run to run: such a round replays most of the time, not always.
#
# Usage: tests/fault_campaign.sh --larvo BINARY [--seconds N] [--rounds N] [--seed N] [--strict]
#        tests/fault_campaign.sh --larvo BINARY --replay 'SCENARIO THREADS POINT PROBABILITY SEED'
#   --seconds N   stop starting rounds after N seconds (default 90)
#   --rounds N    stop after N rounds (default: no limit)
#   --seed N      the base seed (default: a random one, printed)
#   --strict      also fail on the findings listed below as known and being mended elsewhere
# Ends with 0 when no round broke a rule, 1 when one did, 77 (skipped) when fiu-run is missing.
# Run it against a plain build only: the sanitizers' run-times do not mix with libfiu's preload.
set -uo pipefail

larvo=""
seconds=90
max_rounds=0
base_seed=""
strict=0
replay=""
while [ $# -gt 0 ]; do
  case $1 in
    --larvo) larvo=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) max_rounds=$2; shift 2 ;;
    --seed) base_seed=$2; shift 2 ;;
    --strict) strict=1; shift ;;
    --replay) replay=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$larvo" ] || { echo "usage: $0 --larvo BINARY [--seconds N] [--seed N]" >&2; exit 2; }
if ! command -v fiu-run >/dev/null 2>&1; then
  echo "fiu-run is not installed (Debian package fiu-utils): the fault campaign is skipped"
  exit 77
fi
larvo=$(realpath "$larvo")
self=$(realpath "$0")

export LC_ALL=C TZ=UTC
work=$(mktemp -d "${TMPDIR:-/tmp}/larvo-faults.XXXXXX")
[ -n "$replay" ] || trap 'rm -rf "$work"' EXIT

SCENARIOS=(new append replace volumes delete unpack tree untree)
# Every wrapped call group, each wrapped call larvo makes on its own, and all of them at once.
# This libfiu wraps no stat, lseek, openat, mkostemp, renameat, link, unlinkat, mkdir, futimens
# or flock: those are never made to fail here.
POINTS=(posix/io/oc/* posix/io/oc/open posix/io/oc/close
        posix/io/rw/* posix/io/rw/read posix/io/rw/write posix/io/rw/pread posix/io/rw/pwrite
        posix/io/rw/read/reduce posix/io/rw/write/reduce
        posix/io/dir/* posix/io/dir/rename posix/io/dir/unlink
        posix/io/sync/* posix/io/* posix/mm/* libc/mm/*)
PROBABILITIES=(0.005 0.02 0.05 0.1 0.3 0.7)
MEMBER_TIME=978350400   # 2001-01-01 12:00:00 UTC: the inputs' time
OLDER_TIME=788961600    # 1995-01-01 12:00:00 UTC: older files that unpacking replaces unasked

# The inputs: text that packs well, bytes that do not, a small file and an empty one.
files=$work/files
mkdir -p "$files/new" "$files/old"
seq 1 3000 >"$files/new/a.txt"
awk 'BEGIN { srand(7); for (i = 0; i < 24000; i++) printf "%c", int(rand() * 256) }' \
  >"$files/new/b.bin"
yes 'the quick brown fox jumps over the lazy dog, again and again' | head -n 400 \
  >"$files/new/c.txt"
echo 'hello' >"$files/new/d.txt"
: >"$files/new/e.dat"
seq 5000 -1 1 >"$files/old/a.txt"
awk 'BEGIN { srand(11); for (i = 0; i < 30000; i++) printf "%c", int(rand() * 256) }' \
  >"$files/old/b.bin"
echo 'an older c' >"$files/old/c.txt"
touch -d "@$MEMBER_TIME" "$files"/new/*
touch -d "@$OLDER_TIME" "$files"/old/*
ALL=(a.txt b.bin c.txt d.txt e.dat)

# The round's command line (the arguments after larvo), run in the round's directory.
command_of() { # command_of SCENARIO THREADS
  case $1 in
    new) echo "-a --threads=$2 arc.pak ${ALL[*]}" ;;
    append) echo "-a --threads=$2 arc.pak c.txt d.txt e.dat" ;;
    replace) echo "-a --replace --threads=$2 arc.pak a.txt c.txt d.txt" ;;
    volumes) echo "-a -m16 --threads=$2 set.pak ${ALL[*]}" ;;
    delete) echo "-d --threads=$2 arc.pak b.bin d.txt" ;;
    unpack | untree) echo "--threads=$2 -pout/ arc.pak" ;;
    tree) echo "-a -k --recursive --threads=$2 arc.pak docs" ;;
  esac
}

plain_larvo() { (cd "$1" && shift && "$larvo" "$@" </dev/null >/dev/null 2>&1); }

# Fills DIRECTORY with the scenario's state before its run, made without faults once and then
# copied.
prepare() { # prepare SCENARIO DIRECTORY
  local scenario=$1 dir=$2
  rm -rf "$dir"
  if [ -d "$work/before/$scenario" ]; then
    cp -a "$work/before/$scenario" "$dir"
    return
  fi
  mkdir -p "$dir"
  cp -p "$files"/new/* "$dir/"
  case $scenario in
    append) plain_larvo "$dir" -a arc.pak a.txt b.bin ;;
    replace)
      # Older versions of the files the run replaces, and a member it keeps.
      mkdir "$dir/old"
      cp -p "$files"/old/* "$dir/old/"
      (cd "$dir/old" && "$larvo" -a ../arc.pak a.txt b.bin c.txt >/dev/null 2>&1 </dev/null)
      rm -rf "$dir/old"
      ;;
    volumes)
      # An older set of more volumes than the new one, so that the run also removes the rest.
      mkdir "$dir/old"
      cp -p "$files"/old/* "$dir/old/"
      (cd "$dir/old" && "$larvo" -a -m8 ../set.pak a.txt b.bin c.txt >/dev/null 2>&1 </dev/null)
      rm -rf "$dir/old"
      ;;
    delete | unpack) plain_larvo "$dir" -a arc.pak "${ALL[@]}" ;;
  esac
  if [ "$scenario" = tree ] || [ "$scenario" = untree ]; then
    # The files spread over three levels of directories, one of them empty.
    mkdir -p "$dir/docs/sub/deeper" "$dir/docs/empty"
    cp -p "$files/new/a.txt" "$files/new/e.dat" "$dir/docs/"
    cp -p "$files/new/b.bin" "$files/new/d.txt" "$dir/docs/sub/"
    cp -p "$files/new/c.txt" "$dir/docs/sub/deeper/"
    touch -d "@$MEMBER_TIME" "$dir"/docs/sub/deeper "$dir"/docs/sub "$dir"/docs/empty "$dir"/docs
  fi
  if [ "$scenario" = untree ]; then
    plain_larvo "$dir" -a -k --recursive arc.pak docs
    mkdir -p "$dir/out/docs/sub"
    cp -p "$files/old/a.txt" "$dir/out/docs/"
    cp -p "$files/old/b.bin" "$dir/out/docs/sub/"
  fi
  if [ "$scenario" = unpack ]; then
    mkdir "$dir/out"
    cp -p "$files/old/a.txt" "$files/old/c.txt" "$dir/out/"
  fi
}

# One line per file below DIRECTORY: its path, its bytes' digest and, for unpacked files, its
# time. Archives are compared by bytes alone: their own time is the time of the run.
snapshot() { # snapshot DIRECTORY
  (cd "$1" && find . -mindepth 1 -type d -printf '%p dir\n' &&
     find . -type f -print0 | xargs -0 -r sha256sum |
     while read -r digest path; do
       case $path in
         ./out/*) echo "$path ${digest:0:16} $(stat -c %Y "$path")" ;;
         *) echo "$path ${digest:0:16}" ;;
       esac
     done) | LC_ALL=C sort
}

# The references: each scenario's state before and after a run without faults, and its output.
refs=$work/refs
mkdir -p "$refs"
for scenario in "${SCENARIOS[@]}"; do
  prepare "$scenario" "$work/before/$scenario"
  for threads in 1 2; do
    dir=$work/reference
    prepare "$scenario" "$dir"
    snapshot "$dir" >"$refs/$scenario.before"
    read -ra args <<<"$(command_of "$scenario" "$threads")"
    (cd "$dir" && "$larvo" "${args[@]}" </dev/null >"$refs/$scenario.$threads.out" 2>&1)
    status=$?
    snapshot "$dir" >"$refs/$scenario.$threads.after"
    if [ $status -ne 0 ] || cmp -s "$refs/$scenario.before" "$refs/$scenario.$threads.after"; then
      echo "the $scenario run without faults failed or changed nothing (status $status)"
      cat "$refs/$scenario.$threads.out"
      exit 1
    fi
  done
  if ! cmp -s "$refs/$scenario.1.after" "$refs/$scenario.2.after"; then
    echo "the $scenario run gives different results with one and with two threads"
    exit 1
  fi
done
# An append whose run took the archive for missing would make a new archive of the added files
# alone: the finding is named as such.
dir=$work/reference
prepare new "$dir"
rm -f "$dir/arc.pak"
plain_larvo "$dir" -a arc.pak c.txt d.txt e.dat
snapshot "$dir" | grep '^./arc.pak ' >"$refs/append.as-new"

# Checks the round in DIRECTORY after its run; prints one line per broken rule (nothing when
# the round kept them all) and, on the first line's end, the known finding it matches.
check_round() { # check_round SCENARIO THREADS STATUS DIRECTORY TMPDIR OUTPUT
  local scenario=$1 threads=$2 status=$3 dir=$4 tmp=$5 output=$6
  local before=$refs/$scenario.before after=$refs/$scenario.$threads.after
  local left state named=()
  # A temporary file (or an old volume moved aside) that could not be removed is left, but the
  # run must say so and fail.
  [ "$status" -ne 255 ] ||
    mapfile -t named < <(sed -n -e "s/.*Cannot remove temporary file '\([^']*\)'.*/\1/p" \
                                -e "s/.*Cannot remove old volume .*, moved aside as '\([^']*\)'.*/\1/p" \
                                -e "s/.*cannot put old volume .* back from '\([^']*\)'.*/\1/p" \
                                "$output" | sed 's|.*/||')
  left=$(find "$dir" "$tmp" \( -name '.larvo-*' -o -name 'larvo-scratch-*' \) \
    -printf '%f\n' | grep -vxF -f <(printf '%s\n' "${named[@]}" .))
  if [ -n "$left" ]; then
    # Only an abort by the run-time (below) may leave one unnamed, as a kill may.
    if grep -q 'terminate called without an active exception' "$output"; then
      :
    elif [ "$status" -eq 255 ] && [[ $point == posix/io/\* || $point == posix/io/rw/\* ||
                                     $point == posix/io/rw/write ]]; then
      # The line that names such a file goes to standard output, whose writes fail too.
      echo "(excluded: temporary files left, maybe named on a failing output: $(echo $left))"
    else
      echo "temporary files left: $(echo $left)"
    fi
    mapfile -t -O "${#named[@]}" named <<<"$left"
  fi
  snapshot "$dir" | grep -vF -f <(printf './%s \n' "${named[@]}" /) >"$dir.state"
  if cmp -s "$dir.state" "$after"; then
    state=new
  elif cmp -s "$dir.state" "$before"; then
    state=old
  elif [[ $scenario == unpack || $scenario == untree ]] && unpack_is_mixed "$dir.state"; then
    state=some-new
  elif [ "$scenario" = volumes ] && [ "$status" -eq 255 ] &&
       cmp -s <(grep -v '^./set\.' "$dir.state") <(grep -v '^./set\.' "$after") &&
       grep '^./set\.' "$dir.state" | volumes_are_new_and_old_rest; then
    # The new set is in place and only the removal of a later old volume failed, which the
    # error message names.
    state=new-with-old-rest
  else
    state=damaged
  fi
  case $status in
    0)
      [ "$state" = new ] || echo "status 0 but the result is $state"
      if [ "$state" = new ] && ! cmp -s "$output" "$refs/$scenario.$threads.out"; then
        if [ "$scenario" = replace ] &&
           sed 's/^replacing file /packing file /' "$refs/$scenario.$threads.out" |
             cmp -s - "$output"; then
          # The archive's open failed with "no such file": the run packed a new archive and
          # found this one under the name at the end, as when another run makes it meanwhile.
          # Its lines said "packing", and its members still took the places of theirs.
          :
        else
          echo "status 0 but the output is not the full one (known: lost standard output, 'reading')"
        fi
      fi
      ;;
    255)
      if [ "$state" = damaged ]; then
        if [ "$scenario" = append ] &&
           grep '^./arc.pak ' "$dir.state" | cmp -s - "$refs/append.as-new"; then
          echo "the archive was replaced by a new one of the added files (the archive taken" \
            "for missing after a failed open)"
        elif [ "$scenario" = volumes ] && grep -q "cannot put old volume .* back from" "$output"
        then
          # A second failure: the rename that undoes a failed swap failed as well. No rename is
          # left that could restore the name, so the run names where each such volume lies.
          echo "(excluded: an old volume could not be put back either; the output names it)"
        elif [ "$scenario" = volumes ] && grep '^./set\.' "$dir.state" | volumes_are_mixed; then
          echo "the volume set is part new, part old"
        else
          echo "status 255 and the files are neither the old nor the new ones"
        fi
      fi
      ;;
    134)
      if [[ $point == libc/mm/* ]] && grep -q 'terminate called without an active exception' "$output"
      then
        # malloc failed when the C++ run-time allocated an exception, and its emergency pool,
        # itself allocated at start-up, could not help: the run-time ends the process before
        # any of larvo's code can act. Like a kill, it may leave a temporary file; the archive
        # must still be whole.
        [ "$state" != damaged ] || echo "aborted by the C++ run-time and the result is damaged"
        echo "(excluded: the C++ run-time could not allocate an exception)"
      else
        echo "killed by signal 6 (the result is $state)"
      fi
      ;;
    *)
      local what="status $status"
      [ "$status" -gt 128 ] && what="killed by signal $((status - 128))"
      [ "$status" -eq 124 ] && what="still running after 60 seconds"
      echo "$what (the result is $state)"
      ;;
  esac
}

# Every unpacked file is the old one, the new one or absent where there was none; nothing
# else changed. (A run that stopped part way has unpacked some files and not others.)
unpack_is_mixed() { # unpack_is_mixed STATE
  local line path
  while read -r line; do
    path=${line%% *}
    case $path in
      ./out/*)
        grep -qxF "$line" "$refs/$scenario.before" ||
          grep -qxF "$line" "$refs/$scenario.$threads.after" || return 1
        ;;
      *) grep -qxF "$line" "$refs/$scenario.before" || return 1 ;;
    esac
  done <"$1"
  # No file that was there before is gone.
  while read -r line; do
    grep -q "^${line%% *} " "$1" || return 1
  done <"$refs/$scenario.before"
}

# The volume lines (on standard input) are the whole new set followed by old volumes only.
volumes_are_new_and_old_rest() {
  local line
  local -a new_set
  mapfile -t new_set < <(grep '^./set\.' "$refs/$scenario.$threads.after")
  while read -r line; do
    if printf '%s\n' "${new_set[@]}" | grep -qxF "$line"; then continue; fi
    grep -qxF "$line" "$refs/$scenario.before" || return 1
  done
  for line in "${new_set[@]}"; do grep -qxF "$line" "$dir.state" || return 1; done
}

# Each volume line (on standard input) is an old volume or a new one.
volumes_are_mixed() {
  local line
  while read -r line; do
    grep -qxF "$line" "$refs/$scenario.before" ||
      grep -qxF "$line" "$refs/$scenario.$threads.after" || return 1
  done
}

# Runs one round; prints its findings, each with the command that replays it.
findings=0
known=0
excluded=0
run_round() { # run_round SCENARIO THREADS POINT PROBABILITY SEED
  local scenario=$1 threads=$2 point=$3 probability=$4 seed=$5
  local dir=$work/round tmp=$work/round-tmp status problems
  prepare "$scenario" "$dir"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  local -a args
  read -ra args <<<"$(command_of "$scenario" "$threads")"
  (cd "$dir" && TMPDIR=$tmp FIU_PRNG_SEED=$seed timeout -k 5 60 \
     fiu-run -f '' -x -c "enable_random name=$point,probability=$probability" \
     "$larvo" "${args[@]}" </dev/null >"$dir.out" 2>&1) 2>/dev/null  # not bash's "Aborted"
  status=$?
  last_status=$status
  problems=$(check_round "$scenario" "$threads" "$status" "$dir" "$tmp" "$dir.out")
  local round="$scenario --threads=$threads, $point at $probability, seed $seed"
  if [ -n "$problems" ]; then
    if ! echo "$problems" | grep -qv '(excluded: '; then
      excluded=$((excluded + 1))
      echo "excluded: $round: $(echo "$problems" | tr '\n' ' ')"
      last_result=excluded
      return
    fi
    if ! echo "$problems" | grep -qv '(known: '; then
      known=$((known + 1))
      echo "known: $round: $(echo "$problems" | tr '\n' ' ')"
      [ "$strict" -eq 1 ] || { last_result=known; return; }
    fi
    findings=$((findings + 1))
    last_result=finding
    echo "FINDING: $round:"
    echo "$problems" | sed 's/^/    /'
    echo "    larvo printed: $(tr '\n' ' ' <"$dir.out" | cut -c1-300)"
    echo "    replay: $self --larvo $larvo --replay '$scenario $threads $point $probability $seed'"
  else
    last_result=ok
  fi
}

if [ -n "$replay" ]; then
  read -r scenario threads point probability seed <<<"$replay"
  run_round "$scenario" "$threads" "$point" "$probability" "$seed"
  echo "status $last_status; larvo $(command_of "$scenario" "$threads"), printed:"
  sed 's/^/    /' "$work/round.out"
  echo "files after the round (left in $work/round):"
  diff "$refs/$scenario.$threads.after" "$work/round.state" | sed 's/^/    /'
  echo "(lines with < are the complete result, > what the round left)"
  [ "$last_result" = ok ]
  exit
fi

[ -n "$base_seed" ] || base_seed=$(((RANDOM << 15) | RANDOM))
echo "fault campaign: base seed $base_seed, ${seconds}s, larvo $larvo"
RANDOM=$base_seed
declare -A rounds_of failed_runs_of findings_of
rounds=0
start=$SECONDS
while [ $((SECONDS - start)) -lt "$seconds" ] && { [ "$max_rounds" -eq 0 ] || [ $rounds -lt "$max_rounds" ]; }; do
  scenario=${SCENARIOS[RANDOM % ${#SCENARIOS[@]}]}
  threads=$((RANDOM % 2 + 1))
  point=${POINTS[RANDOM % ${#POINTS[@]}]}
  probability=${PROBABILITIES[RANDOM % ${#PROBABILITIES[@]}]}
  seed=$(((RANDOM << 15) | RANDOM))
  run_round "$scenario" "$threads" "$point" "$probability" "$seed"
  rounds=$((rounds + 1))
  for key in "scenario $scenario --threads=$threads" "point $point"; do
    rounds_of[$key]=$((${rounds_of[$key]:-0} + 1))
    [ "$last_status" -eq 0 ] || failed_runs_of[$key]=$((${failed_runs_of[$key]:-0} + 1))
    [ "$last_result" = ok ] || findings_of[$key]=$((${findings_of[$key]:-0} + 1))
  done
done

echo "fault campaign: $rounds rounds in $((SECONDS - start))s (base seed $base_seed);" \
  "$findings with findings, $known with known findings only (mended elsewhere)," \
  "$excluded excluded (an abort by the C++ run-time out of memory, or a leftover named on a" \
  "failing output)"
echo "per scenario and per failure point: rounds, those whose run failed (status not 0), and"
echo "those with a finding, a known finding or an exclusion:"
for key in "${!rounds_of[@]}"; do
  printf '    %-40s %6d %6d %6d\n' "$key" "${rounds_of[$key]}" "${failed_runs_of[$key]:-0}" \
    "${findings_of[$key]:-0}"
done | sort
[ "$findings" -eq 0 ]
