#!/usr/bin/env python3
"""Prints every benchmark figure in one table: name, figure, target, ratio (figure / target).

Usage: table.py RESULTS_DIR. The folder holds one Google Benchmark JSON file per program (<program>.json),
front-end.txt (the lines of app/tools/bench.mjs) and extra.txt (lines "name<TAB>value<TAB>unit")."""
import json
import re
import sys
from pathlib import Path

# (program, benchmark name pattern, figure: "time" or a counter, target, "max" or "min"); the targets are the
# ones the bench programs state in their opening comments.
TARGETS = [
    ("bench_backup", r"BM_(Export|Restore)Encrypted100k", "time", 3000, "max"),
    ("bench_backup_memory", r"BM_RestoreFiftyMebibytes", "peak_rss_MB", 400, "max"),
    ("bench_import", r"BM_ParseLines", "lines_per_s", 300_000, "min"),
    ("bench_connect", r"BM_RotationTurnUntilTraffic", "vs_connect", 1.5, "max"),
    ("bench_import", r"BM_ImportText8MB", "time", 1000, "max"),
    ("bench_import", r"BM_Import(Text|ShortLines)8MB", "peak_rss_MB", 250, "max"),
    ("bench_import_bounds", r"BM_", "time", 2000, "max"),
    ("bench_import_bounds", r"BM_", "peak_rss_MB", 512, "max"),
    ("bench_list", r"BM_ImportProxies100k", "time", 2000, "max"),
    ("bench_list", r"BM_ListProxies100k", "time", 400, "max"),
]
SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name",
        "error_occurred", "error_message", "label"}


def target_for(program, bench, figure):
    for prog, pattern, fig, value, kind in TARGETS:
        if prog == program and re.match(pattern, bench) and fig == figure:
            return value, kind
    return None


def number(value):
    if value >= 1000:
        return f"{value:,.0f}"
    return f"{value:.3g}" if value < 10 else f"{value:.1f}"


def rows_of(program, doc):
    for b in doc.get("benchmarks", []):
        name = b["name"]
        if b.get("error_occurred"):
            yield (f"{program}/{name}", "skipped: " + b.get("error_message", ""), "", "")
            continue
        figures = [("time", b["real_time"], b.get("time_unit", "ns"))]
        figures += [(k, v, "") for k, v in b.items() if k not in SKIP and isinstance(v, (int, float))]
        for key, value, unit in figures:
            label = f"{program}/{name}" + ("" if key == "time" else f" {key}")
            t = target_for(program, name, key)
            shown = f"{number(value)} {unit}".strip()
            if t is None:
                yield (label, shown, "", "")
            else:
                limit, kind = t
                yield (label, shown, f"{'≤' if kind == 'max' else '≥'} {number(limit)} {unit}".strip(),
                       f"{value / limit:.2f}")


def front_end_rows(text):
    # "name: 123.4 KB Brotli (target < 200 KB)" and "name: median 87 ms of 10 (target < 300 ms)"
    for line in text.splitlines():
        m = re.match(r"(.+?): (?:median )?([\d.]+) (\w+).*\(target < ([\d.]+) (\w+)\)", line)
        if m:
            value, limit = float(m[2]), float(m[4])
            yield (f"front end/{m[1].strip()}", f"{number(value)} {m[3]}", f"≤ {number(limit)} {m[5]}",
                   f"{value / limit:.2f}")


def main():
    results = Path(sys.argv[1])
    rows = []
    for path in sorted(results.glob("*.json")):
        try:
            doc = json.loads(path.read_text())
        except json.JSONDecodeError:
            rows.append((path.stem, "no result", "", ""))
            continue
        rows.extend(rows_of(path.stem, doc))
    front = results / "front-end.txt"
    if front.exists():
        rows.extend(front_end_rows(front.read_text()))
    extra = results / "extra.txt"
    if extra.exists():
        for line in extra.read_text().splitlines():
            name, value, unit = line.split("\t")
            rows.append((name, f"{number(float(value))} {unit}" if value else unit, "", ""))
    head = ("name", "figure", "target", "ratio")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
    for r in [head, tuple("-" * w for w in widths)] + rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


main()
