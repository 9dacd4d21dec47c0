#!/usr/bin/env python3
"""Prints every benchmark figure in one table: name, figure, target, ratio (figure / target), and where the
benchmark measures one, its floor (the same work done by a plain tool: sqlite3, openssl, sing-box alone, …) with
the ratio to it and the goal for that ratio.

Usage: table.py RESULTS_DIR. The folder holds one Google Benchmark JSON file per program (<program>.json),
text files of the other figures (front-end.txt, gui-*.txt: lines "name: value unit … (target < limit unit)",
and lines beginning "floor" shown as they are) and extra.txt (lines "name<TAB>value<TAB>unit")."""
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
    ("bench_rotation", r"BM_RotationTurnMillion", "time", 50, "max"),
    ("bench_rotation", r"BM_RotationTurnMillion", "peak_rise_MB", 20, "max"),
    ("bench_import", r"BM_ImportText8MB", "time", 1000, "max"),
    ("bench_import", r"BM_Import(Text|ShortLines)8MB", "peak_rss_MB", 250, "max"),
    ("bench_import_bounds", r"BM_RefusedLongLine", "time", 200, "max"),
    ("bench_import_bounds", r"BM_RefusedLongLine", "peak_rss_MB", 150, "max"),
    ("bench_import_bounds", r"BM_(Refused|JsonArray|YamlList)", "time", 2000, "max"),
    ("bench_import_bounds", r"BM_(Refused|JsonArray|YamlList)", "peak_rss_MB", 512, "max"),
    ("bench_import_bounds", r"BM_HeldByImport", "held_per_input", 5, "max"),
    ("bench_import_bounds", r"BM_(YamlAliasOfALongText|OneLongString)", "held_per_input", 5, "max"),
    ("bench_import_bounds", r"BM_(YamlAliasOfALongText|OneLongString)", "time_growth", 1.5, "max"),
    ("bench_secret_forms", r"BM_SecretFormsGrowth", "time_growth", 1.5, "max"),
    ("bench_secret_forms", r"BM_SecretForms/", "windows_per_listed_byte", 16, "max"),
    ("bench_secret_forms", r"BM_MatcherScanGrowth", "time_growth", 1.5, "max"),
    ("bench_command_bounds", r"BM_(CommandArgumentOf22MB|IdListPastAMillion)", "held_per_argument", 5, "max"),
    ("bench_list", r"BM_ImportProxies100k", "time", 2000, "max"),
    ("bench_list", r"BM_ListProxies100k$", "peak_MB", 60, "max"),
    ("bench_store", r"BM_ImportMillionLines", "peak_MB", 400, "max"),
    ("bench_backup", r"BM_ExportRestoreMillion", "(export|restore)_(plain|encrypted)_vs_own", 2, "max"),
    ("bench_backup", r"BM_ExportRestoreMillion", "(export|restore)_(plain|encrypted)_peak_vs_file", 2, "max"),
    ("bench_redact_memory", r"BM_", "held_bytes_per_input_byte", 4, "max"),
    ("bench_redact_lines", r"BM_EngineLine(Prepared|Splitter)", "per_line_ms", 0.4, "max"),
    ("bench_redact_lines", r"BM_LineShape", "ratio", 10, "max"),
    ("bench_redact_memory", r"BM_ShownImportLine", "(time|held)_growth", 1.5, "max"),
    ("bench_redact_memory", r"BM_ShownImportLine", "held_per_line_byte", 5, "max"),
]

# (program, benchmark name pattern, figure, floor counter in the figure's unit, the goal for the ratio or None).
# The ratio is how many times the floor's cost the figure is: figure / floor for a time or a size,
# floor / figure for a rate.
FLOORS = [
    ("bench_list", r"BM_ListProxies100k$", "time", "floor_ms", 1.2),
    ("bench_list", r"BM_ListProxies100k$", "all_threads_cpu_ms", "floor_cpu_ms", 1.2),
    ("bench_list", r"BM_ListProxies100k$", "peak_MB", "floor_peak_MB", None),
    ("bench_check", r"BM_CheckRun400", "run_s", "floor_s", 1.2),
    ("bench_check", r"BM_CheckRun400", "run_s", "in_sequence_floor_s", None),
    ("bench_update", r"BM_Sha256Reader", "time", "floor_ms", 1.1),
    ("bench_update_download", r"BM_DownloadVerify100MB", "time", "curl_ms", 1.3),
    ("bench_store", r"BM_InsertBatch", "time", "floor_ms", None),
    ("bench_delete", r"BM_DeleteAllMillion", "time", "floor_ms", 2.0),
    ("bench_delete", r"BM_DeleteAllButOneMillion", "time", "floor_ms", None),
    ("bench_store", r"BM_ImportMillionLines", "time", "floor_ms", 1.2),
    ("bench_store", r"BM_ImportMillionLines", "time", "floor_same_cache_ms", None),
    ("bench_store", r"BM_ImportMillionLines", "peak_MB", "floor_peak_MB", None),
    ("bench_import", r"BM_ImportShortLines8MB", "lines_per_s", "floor_lines_per_s", None),
    ("bench_runner", r"BM_SpawnUntilMixedInboundAccepts", "time", "floor_ms", None),
]
RATES = {"lines_per_s"}
FLOOR_KEYS = {f[3] for f in FLOORS}
SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name",
        "error_occurred", "error_message", "label"}


def target_for(program, bench, figure):
    for prog, pattern, fig, value, kind in TARGETS:
        if prog == program and re.match(pattern, bench) and re.fullmatch(fig, figure):
            return value, kind
    return None


def floors_for(program, bench, figure):
    return [(key, goal) for prog, pattern, fig, key, goal in FLOORS
            if prog == program and re.match(pattern, bench) and fig == figure]


def number(value):
    if value >= 1000:
        return f"{value:,.0f}"
    return f"{value:.3g}" if value < 10 else f"{value:.1f}"


def row(label, shown, target="", ratio="", floor="", vs_floor=""):
    return (label, shown, target, ratio, floor, vs_floor)


def rows_of(program, doc):
    for b in doc.get("benchmarks", []):
        name = b["name"]
        if b.get("error_occurred"):
            yield row(f"{program}/{name}", "skipped: " + b.get("error_message", ""))
            continue
        figures = [("time", b["real_time"], b.get("time_unit", "ns"))]
        figures += [(k, v, "") for k, v in b.items()
                    if k not in SKIP and k not in FLOOR_KEYS and isinstance(v, (int, float))]
        for key, value, unit in figures:
            label = f"{program}/{name}" + ("" if key == "time" else f" {key}")
            shown = f"{number(value)} {unit}".strip()
            target, ratio = "", ""
            t = target_for(program, name, key)
            if t is not None:
                limit, kind = t
                target = f"{'≤' if kind == 'max' else '≥'} {number(limit)} {unit}".strip()
                ratio = f"{value / limit:.2f}"
            found = [(k, g) for k, g in floors_for(program, name, key) if isinstance(b.get(k), (int, float))]
            if not found:
                yield row(label, shown, target, ratio)
            for i, (floor_key, goal) in enumerate(found):
                floor = b[floor_key]
                cost = floor / value if key in RATES else value / floor
                vs = f"{cost:.2f}" + (f" (≤ {goal})" if goal else "")
                floor_shown = f"{number(floor)} {unit}".strip() + ("" if i == 0 else f" {floor_key}")
                yield row(label if i == 0 else "", shown if i == 0 else "", target if i == 0 else "",
                          ratio if i == 0 else "", floor_shown, vs)


def text_rows(source, text):
    # "name: 123.4 KB Brotli (target < 200 KB)", "name: median 87 ms of 10 (target < 300 ms)", a figure beside
    # its floor "name: median 2400 ms of 3 (floor 1800 ms: what it is; goal ≤ 1.5× floor)"; lines that begin
    # with "floor" as they stand; a count of all "name: 198 of 200 cycles … (goal: all)".
    for line in text.splitlines():
        m = re.match(r"\s*(.+?): (?:median )?(-?[\d.]+) (\w+).*\(floor ([\d.]+) (\w+)[^;]*; goal ≤ ([\d.]+)× floor\)",
                     line)
        if m:
            value, floor = float(m[2]), float(m[4])
            yield row(f"{source}/{m[1].strip()}", f"{number(value)} {m[3]}", "", "", f"{number(floor)} {m[5]}",
                      f"{value / floor:.2f} (≤ {m[6]})")
            continue
        m = re.match(r"\s*(.+?): (?:median )?(-?[\d.]+) (\w+).*\(target < ([\d.]+) (\w+)\)", line)
        if m:
            value, limit = float(m[2]), float(m[4])
            yield row(f"{source}/{m[1].strip()}", f"{number(value)} {m[3]}", f"≤ {number(limit)} {m[5]}",
                      f"{value / limit:.2f}")
            continue
        m = re.match(r"\s*(.+?): (\d+) of (\d+) (\w+).*\(goal: all\)", line)
        if m:
            value, whole = int(m[2]), int(m[3])
            yield row(f"{source}/{m[1].strip()}", f"{value} of {whole} {m[4]}", f"{whole} {m[4]}",
                      f"{value / whole:.2f}")
            continue
        m = re.match(r"\s*(floor[^:]*): (.+)", line)
        if m:
            yield row(f"{source}/{m[1].strip()}", "", "", "", m[2].strip())


def main():
    results = Path(sys.argv[1])
    rows = []
    for path in sorted(results.glob("*.json")):
        try:
            doc = json.loads(path.read_text())
        except json.JSONDecodeError:
            rows.append(row(path.stem, "no result"))
            continue
        rows.extend(rows_of(path.stem, doc))
    for path in sorted(results.glob("*.txt")):
        if path.name != "extra.txt":
            rows.extend(text_rows(path.stem, path.read_text()))
    extra = results / "extra.txt"
    if extra.exists():
        for line in extra.read_text().splitlines():
            name, value, unit = line.split("\t")
            rows.append(row(name, f"{number(float(value))} {unit}" if value else unit))
    head = ("name", "figure", "target", "ratio", "floor", "÷ floor")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    for r in [head, tuple("-" * w for w in widths)] + rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


main()
