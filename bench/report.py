#!/usr/bin/env python3
"""Prints the tables of bench/run.sh from its work directory.

Usage: report.py compare|scaling WORK_DIR

WORK_DIR/results.tsv holds lines "input op tool key value" (input sizes, peak RSS, packed sizes,
round-trip checks, failures); WORK_DIR/json/INPUT.OP.ROUND.json are hyperfine exports of one run
per command. Wall and CPU (user + system) times are medians over the rounds. The machine's speed
may drift by a fourth or more between rounds; the "per round" ratios hold against that: each is the
median over the rounds of the ratio of two commands' wall times in the same round.
"""
import collections
import glob
import json
import os
import statistics
import sys

PEER_ORDER = ["larvo", "cat", "gzip", "zip", "arj", "lha"]
OPS = ["pack", "unpack", "test", "list"]
INPUT_TITLES = {
    "big": "big-mixed.bin",
    "small": "small/ (mixed corpus)",
    "canterbury": "Canterbury corpus",
}
PEER_NOTES = {
    "cat": "cat FILE > OUT (the big file's unpack only: copying it, the floor; GNU cat copies inside the kernel)",
    "gzip": "gzip -6 (directories: tar | gzip -6, timed together; list: tar tzf)",
    "zip": "zip -6 -r / unzip",
    "arj": "arj a (method 1) / arj x",
    "lha": "jlha ao5 (Java, -lh5-) / lhasa x",
}


def load(work):
    facts = collections.defaultdict(dict)  # (input, op, tool) -> {key: value}
    with open(os.path.join(work, "results.tsv")) as results:
        for line in results:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 5:
                input_name, op, tool, key, value = parts
                facts[(input_name, op, tool)][key] = value
    runs = collections.defaultdict(lambda: {"wall": [], "cpu": []})
    rounds = collections.defaultdict(list)  # (input, op) -> [{tool: mean wall in that round}]
    for path in sorted(glob.glob(os.path.join(work, "json", "*.json"))):
        input_name, op = os.path.basename(path).split(".")[:2]
        this_round = {}
        rounds[(input_name, op)].append(this_round)
        with open(path) as exported:
            for result in json.load(exported).get("results", []):
                times = result.get("times") or [result["mean"]]
                this_round[result["command"]] = statistics.mean(times)
                # A round has one run per command, or several for very short commands; their
                # CPU time comes only as a mean per round.
                sample = runs[(input_name, op, result["command"])]
                sample["wall"].extend(result.get("times") or [result["mean"]])
                sample["cpu"].append(result.get("user", 0.0) + result.get("system", 0.0))
    medians = {}
    for key, values in runs.items():
        medians[key] = (statistics.median(values["wall"]), statistics.median(values["cpu"]),
                        len(values["cpu"]))
    return facts, medians, rounds


def per_round(rounds, input_name, op, tool, peer):
    """The median over the rounds of tool's wall time over peer's in the same round."""
    ratios = [r[tool] / r[peer] for r in rounds.get((input_name, op), [])
              if tool in r and peer in r and r[peer] > 0]
    return statistics.median(ratios) if ratios else None


def fmt(value, digits=2):
    return "-" if value is None else f"{value:,.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def thread_table(input_name, facts, medians, rounds):
    """Packing, unpacking and testing with one thread, two, and one per CPU (larvo's default)."""
    rows = []
    for op in ["pack", "unpack", "test"]:
        one = medians.get((input_name, op, "larvo-1t"))
        for tool, label in [("larvo-1t", "1 thread"), ("larvo-2t", "2 threads"),
                            ("larvo", f"default ({os.cpu_count()} CPUs)")]:
            measured = medians.get((input_name, op, tool))
            if not measured or (op != "pack" and not one):
                continue
            tool_facts = facts.get((input_name, op, tool), {})
            rss = tool_facts.get("rss_kib")
            same = facts.get((input_name, "pack", tool), {}).get("same_as_1t", "-")
            note = ("archive = 1 thread's: " + same if op == "pack" else
                    "round trip " + tool_facts["roundtrip"] if tool_facts.get("roundtrip") else "")
            rows.append([op, label, fmt(measured[0] * 1000, 1), fmt(measured[1] * 1000, 1),
                         fmt(ratio(one[0], measured[0]) if one else None),
                         fmt(per_round(rounds, input_name, op, "larvo-1t", tool) if one else None),
                         fmt(ratio(one[1], measured[1]) if one else None),
                         fmt(int(rss) / 1024 if rss and rss.isdigit() else None, 1), note])
    return table(["op", "larvo with", "wall ms", "CPU ms", "speed-up (wall, vs 1)",
                  "speed-up per round", "CPU 1/N", "peak RSS MiB", "note"], rows)


def compare(work):
    facts, medians, rounds = load(work)
    print()
    print("MB = 10^6 bytes of input; wall and CPU (user+sys) are medians; larvo/peer is larvo's")
    print("time or size over the peer's (above 1: larvo slower or bigger); \"per round\" is the")
    print("median over the rounds of the ratio within each round, which the machine's drift from")
    print("round to round does not move. Peak RSS: one run.")
    for input_name in ["big", "small", "canterbury"]:
        info = facts.get((input_name, "-", "-"))
        if not info:
            continue
        size = int(info["input_bytes"])
        print()
        files = info.get("files", "?")
        print(f"### {INPUT_TITLES[input_name]}: {files} file{'' if files == '1' else 's'}, "
              f"{size:,} bytes")
        print()
        header = ["op", "tool", "wall ms", "MB/s", "CPU ms", "MB/s CPU", "larvo/peer wall",
                  "larvo/peer wall per round", "larvo/peer CPU", "packed bytes", "packed %",
                  "larvo/peer size", "peak RSS MiB", "note"]
        rows = []
        for op in OPS:
            larvo = medians.get((input_name, op, "larvo"))
            larvo_size = facts[(input_name, "pack", "larvo")].get("packed_bytes")
            for tool in PEER_ORDER:
                tool_facts = facts.get((input_name, op, tool))
                measured = medians.get((input_name, op, tool))
                if not tool_facts and not measured:
                    continue
                note = []
                if tool_facts and tool_facts.get("status") == "failed":
                    note.append("FAILED, skipped")
                if op == "unpack" and facts[(input_name, "unpack", tool)].get("roundtrip"):
                    note.append("round trip " + facts[(input_name, "unpack", tool)]["roundtrip"])
                wall, cpu, count = measured if measured else (None, None, 0)
                if measured and count < int(os.environ.get("BENCH_RUNS", count)):
                    note.append(f"only {count} rounds")
                speed = None if wall is None or op == "list" else size / wall / 1e6
                cpu_speed = None if not cpu or op == "list" else size / cpu / 1e6
                is_peer = tool != "larvo"
                wall_ratio = ratio(larvo[0], wall) if is_peer and larvo and wall else None
                cpu_ratio = ratio(larvo[1], cpu) if is_peer and larvo and cpu else None
                packed = facts[(input_name, "pack", tool)].get("packed_bytes") if op == "pack" else None
                packed_n = int(packed) if packed else None
                size_ratio = (ratio(int(larvo_size), packed_n)
                              if op == "pack" and is_peer and larvo_size and packed_n else None)
                rss = (tool_facts or {}).get("rss_kib")
                rss_mib = int(rss) / 1024 if rss and rss.isdigit() else None
                rows.append([
                    op, tool, fmt(None if wall is None else wall * 1000, 1), fmt(speed),
                    fmt(None if cpu is None else cpu * 1000, 1), fmt(cpu_speed), fmt(wall_ratio),
                    fmt(per_round(rounds, input_name, op, "larvo", tool) if is_peer else None),
                    fmt(cpu_ratio), "-" if packed_n is None else f"{packed_n:,}",
                    fmt(None if packed_n is None else 100.0 * packed_n / size, 1),
                    fmt(size_ratio), fmt(rss_mib, 1), ", ".join(note)])
        print(table(header, rows))
        print()
        print(thread_table(input_name, facts, medians, rounds))
    print()
    print("Peers: " + "; ".join(f"{tool}: {text}" for tool, text in PEER_NOTES.items()))


def scaling(work):
    facts, medians, _ = load(work)
    print()
    header = ["input", "MiB", "wall s", "wall ms/MiB", "CPU s", "CPU ms/MiB", "packed %",
              "peak RSS MiB", "note"]
    rows = []
    per_mib = {}
    for size_name in ["2MiB", "20MiB", "200MiB"]:
        info = facts.get((size_name, "-", "-"))
        if not info:
            continue
        size = int(info["input_bytes"])
        mib = size / 1048576
        tool_facts = facts.get(("scaling", "pack", size_name), {})
        measured = medians.get(("scaling", "pack", size_name))
        wall, cpu, _ = measured if measured else (None, None, 0)
        packed = tool_facts.get("packed_bytes")
        rss = tool_facts.get("rss_kib")
        per_mib[size_name] = None if cpu is None else cpu * 1000 / mib
        rows.append([
            size_name, fmt(mib, 0), fmt(wall), fmt(None if wall is None else wall * 1000 / mib, 1),
            fmt(cpu), fmt(per_mib[size_name], 1),
            fmt(None if not packed else 100.0 * int(packed) / size, 1),
            fmt(int(rss) / 1024 if rss and rss.isdigit() else None, 1),
            "FAILED" if tool_facts.get("status") == "failed" else ""])
    print("larvo -a -q -c, one file per archive; medians of wall and CPU (user+sys) time.")
    print()
    print(table(header, rows))
    if per_mib.get("2MiB") and per_mib.get("200MiB"):
        print()
        print(f"CPU per MiB at 200 MiB over CPU per MiB at 2 MiB: "
              f"{per_mib['200MiB'] / per_mib['2MiB']:.2f} (1.00 = exactly linear)")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("compare", "scaling"):
        sys.exit(__doc__)
    {"compare": compare, "scaling": scaling}[sys.argv[1]](sys.argv[2])
