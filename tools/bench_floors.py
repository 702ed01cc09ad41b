#!/usr/bin/env python3
"""The benchmarks' results against their floors.

  bench_floors.py FLOORS RESULT.json...

RESULT.json are Google Benchmark reports (--benchmark_out_format=json), one
a program. Every row that reports an error (SkipWithError) is named on
standard error, and the run fails. Then each floor of FLOORS (bench/floors.txt
describes the format) is looked up and shown met, missed or not run, in one
table on standard output (a row that ran without the counter its floor
names shows "no counter").

Exit status: 0 when no row reported an error, 1 when one did or a report
cannot be read (an empty report is a program that ran nothing, and counts
as no failure), 2 when FLOORS cannot be read.
"""
import fnmatch
import json
import re
import statistics
import sys

TIME_FIELDS = {"real": "real_time", "cpu": "cpu_time"}
UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\*?$")
COUNTER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
NUMBER = re.compile(r"[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$")


class FloorError(Exception):
    pass


class Floor:
    def __init__(self, line_no, bench, counter, op, factor, ref_bench, ref_counter, text):
        self.line_no = line_no
        self.bench = bench  # a row's name, its family (before the first "/"), or a pattern with "*"
        self.counter = counter
        self.op = op  # ">=" or "<="
        self.factor = factor
        self.ref_bench = ref_bench  # None: a fixed figure; "": this row's own counter
        self.ref_counter = ref_counter
        self.text = text  # the floor as written


def parse_floors(text):
    """Floors of a floors file: benchmark, counter, then ">=" or "<=" and
    either a number or "FACTOR * REF", REF being BENCHMARK.counter (a counter
    of another row of the same run) or counter (another counter of the same
    row). "#" starts a comment."""
    floors = []
    for no, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        f = line.split()
        if len(f) not in (4, 6) or f[2] not in (">=", "<="):
            raise FloorError(f"line {no}: expected 'benchmark counter >=|<= floor': {raw.strip()}")
        bench, counter, op = f[0], f[1], f[2]
        if not NAME.match(bench) or not COUNTER.match(counter):
            raise FloorError(f"line {no}: not a benchmark and counter name: {raw.strip()}")
        if not NUMBER.match(f[3]):
            raise FloorError(f"line {no}: not a number: {f[3]}")
        factor = float(f[3])
        ref_bench = ref_counter = None
        if len(f) == 6:
            if f[4] != "*":
                raise FloorError(f"line {no}: expected 'FACTOR * REF': {raw.strip()}")
            ref = f[5]
            if "." in ref:
                ref_bench, ref_counter = ref.split(".", 1)
                if not NAME.match(ref_bench) or ref_bench.endswith("*") or not COUNTER.match(ref_counter):
                    raise FloorError(f"line {no}: not a row's counter: {ref}")
            else:
                if not COUNTER.match(ref):
                    raise FloorError(f"line {no}: not a counter name: {ref}")
                ref_bench, ref_counter = "", ref
        floors.append(Floor(no, bench, counter, op, factor, ref_bench, ref_counter, " ".join(f[2:])))
    return floors


def load_rows(paths):
    """Rows by name from every report, and the failures to name: (program,
    row, message) for each row that reported an error and each report that
    cannot be read. An empty report is a program that ran no benchmark (a
    filter matched none of its own). Repetitions of a row become one row
    holding the median of each value (the report's own median where it
    wrote one)."""
    runs = {}  # name -> list of entries (iterations)
    medians = {}  # name -> the median aggregate entry
    errors = []
    for path in paths:
        program = path.rsplit("/", 1)[-1].rsplit(".json", 1)[0]
        try:
            with open(path, encoding="utf-8") as fh:
                text = fh.read()
            if not text.strip():
                continue
            report = json.loads(text)
            if not isinstance(report, dict) or not isinstance(report.get("benchmarks"), list):
                raise ValueError("no benchmarks list")
        except (OSError, ValueError) as e:
            errors.append((program, "-", f"not a benchmark report ({e})"))
            continue
        program = report.get("context", {}).get("executable", program).rsplit("/", 1)[-1]
        for b in report["benchmarks"]:
            name = b.get("run_name") or b.get("name", "")
            if b.get("error_occurred"):
                errors.append((program, b.get("name", name), b.get("error_message", "")))
                runs.setdefault(name, []).append(None)
                continue
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = b
                continue
            runs.setdefault(name, []).append(b)
    rows = {}
    for name, entries in runs.items():
        if any(e is None for e in entries):
            rows[name] = None  # errored
        elif name in medians:
            rows[name] = medians[name]
        else:
            rows[name] = entries
    return rows, errors


def value_of(row, counter):
    """The counter of a row (a list of repetitions: their median); None when
    the row does not have it. real_ms, cpu_us, ... are the row's times per
    iteration in that unit."""
    entries = row if isinstance(row, list) else [row]
    vals = []
    for e in entries:
        m = re.match(r"(real|cpu)_(ns|us|ms|s)$", counter)
        if m and TIME_FIELDS[m.group(1)] in e:
            unit = UNIT_SECONDS.get(e.get("time_unit", "ns"), 1e-9)
            vals.append(float(e[TIME_FIELDS[m.group(1)]]) * unit / UNIT_SECONDS[m.group(2)])
        elif counter in e and isinstance(e[counter], (int, float)):
            vals.append(float(e[counter]))
        else:
            return None
    return statistics.median(vals) if vals else None


def family(name):
    return name.split("/", 1)[0]


def matching(rows, bench):
    """Names of the rows a floor's benchmark names: the row itself, every row
    of the family, or every row whose family the pattern matches."""
    if bench in rows:
        return [bench]
    if "*" in bench:
        return sorted(n for n in rows if fnmatch.fnmatchcase(family(n), bench))
    return sorted(n for n in rows if family(n) == bench)


def check(floors, rows):
    """One result line per floor and row: (benchmark, counter, floor, value,
    verdict), verdict one of met, missed, not run, error, no counter (the
    row ran without reporting the counter)."""
    out = []
    for f in floors:
        lines = []
        for name in matching(rows, f.bench):
            row = rows[name]
            if row is None:
                lines.append((name, f.counter, f.text, "-", "error"))
                continue
            v = value_of(row, f.counter)
            if v is None:
                # A pattern names rows of several kinds; only those with the
                # counter are held to it.
                if "*" not in f.bench:
                    lines.append((name, f.counter, f.text, "-", "no counter"))
                continue
            floor = f.factor
            if f.ref_bench is not None:
                if f.ref_bench == "":
                    ref = value_of(row, f.ref_counter)
                else:
                    refs = matching(rows, f.ref_bench)
                    ref = None
                    if len(refs) == 1 and rows[refs[0]] is not None:
                        ref = value_of(rows[refs[0]], f.ref_counter)
                if ref is None:
                    lines.append((name, f.counter, f.text, f"{v:.4g}", "not run"))
                    continue
                floor = f.factor * ref
            met = v >= floor if f.op == ">=" else v <= floor
            shown = f.text if f.ref_bench is None else f"{f.text} = {floor:.4g}"
            lines.append((name, f.counter, shown, f"{v:.4g}", "met" if met else "missed"))
        out += lines or [(f.bench, f.counter, f.text, "-", "not run")]
    return out


def table(lines):
    head = ("benchmark", "counter", "floor", "value", "")
    widths = [max(len(str(r[i])) for r in [head] + lines) for i in range(5)]
    fmt = "  ".join("{:<%d}" % w for w in widths)
    text = [fmt.format(*head).rstrip()]
    text += [fmt.format(*r).rstrip() for r in lines]
    return "\n".join(text)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: bench_floors.py FLOORS RESULT.json...\n")
        return 2
    try:
        with open(argv[1], encoding="utf-8") as fh:
            floors = parse_floors(fh.read())
        rows, errors = load_rows(argv[2:])
    except (OSError, FloorError) as e:
        sys.stderr.write(f"bench_floors: {e}\n")
        return 2
    for program, name, message in errors:
        if name == "-":
            sys.stderr.write(f"bench_floors: {program}: {message}\n")
        else:
            sys.stderr.write(f"bench_floors: {program}: {name} reported an error: {message}\n")
    lines = check(floors, rows)
    print("Floors (" + argv[1] + "):")
    print(table(lines))
    counts = {k: sum(1 for r in lines if r[4] == k) for k in ("met", "missed", "not run", "error", "no counter")}
    print(", ".join(f"{n} {k}" for k, n in counts.items() if n or k in ("met", "missed")))
    if errors:
        sys.stderr.write(f"bench_floors: {len(errors)} failure(s): a benchmark's error or an unreadable report\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
