#!/usr/bin/env python3
"""tools/bench_floors.py on fixture reports (tests/tools/bench_floors): the
rows that reported an error named and the run failed, each floor's verdict
worked out by hand in floors.txt beside it, and the shipped bench/floors.txt
readable."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "bench_floors.py")
FIX = os.path.join(HERE, "bench_floors")

sys.path.insert(0, os.path.join(ROOT, "tools"))
import bench_floors  # noqa: E402


def run(floors, *reports):
    p = subprocess.run([sys.executable, TOOL, floors, *reports], capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


def verdicts(stdout):
    """(benchmark, counter) -> (value, verdict) from the table."""
    out = {}
    for line in stdout.splitlines()[2:]:
        f = line.split()
        two = " ".join(f[-2:])
        if two in ("not run", "no counter"):
            out[(f[0], f[1])] = (f[-3], two)
        elif len(f) >= 4 and f[-1] in ("met", "missed", "error"):
            out[(f[0], f[1])] = (f[-2], f[-1])
    return out


class BenchFloors(unittest.TestCase):
    def test_an_error_fails_the_run_and_is_named(self):
        rc, out, err = run(os.path.join(FIX, "floors.txt"), os.path.join(FIX, "loops.json"),
                           os.path.join(FIX, "saves.json"))
        self.assertEqual(rc, 1, err)
        self.assertIn("guest_loops_bench: BM_ComputeSessionInterpreted reported an error: the disc did not boot", err)
        self.assertIn("1 failure(s)", err)
        v = verdicts(out)
        self.assertEqual(v[("BM_ComputeSessionInterpreted", "host_ratio")][1], "error")

    def test_each_floor_met_missed_or_not_run(self):
        _, out, _ = run(os.path.join(FIX, "floors.txt"), os.path.join(FIX, "loops.json"),
                        os.path.join(FIX, "saves.json"))
        v = verdicts(out)
        expect = {
            ("BM_ComputeTranslated/2000000/manual_time", "host_ratio"): ("0.62", "met"),
            ("BM_ComputeTranslated/2000000/manual_time", "x_realtime"): ("150", "missed"),
            ("BM_ComputeSessionTranslated/2000000/manual_time", "host_ratio"): ("0.45", "missed"),
            ("BM_ComputeSessionTranslated/2000000/manual_time", "cycles_per_pass"): ("-", "no counter"),
            ("BM_VkDemoAt4xAgainst1x", "x4_over_x1"): ("-", "not run"),
            ("BM_SaveSlotFile", "real_ms"): ("12.5", "met"),
            ("BM_LoadSlotFile", "real_ms"): ("21", "missed"),
            ("BM_DemoWidescreenOnOff/iterations:5/real_time", "frame_us_on"): ("2250", "met"),
            ("BM_DemoWidescreenOnOff/iterations:5/real_time", "real_s"): ("3", "missed"),
            ("BM_TranslateAndBuildSmall", "bytes_per_insn"): ("250", "met"),
            ("BM_TranslateAndBuildLarge", "bytes_per_insn"): ("320", "missed"),
            ("BM_TranslateAndBuildLarge", "growth"): ("1.6", "met"),
            ("BM_TranslateAndBuild*", "peak_rss_mb"): ("-", "not run"),
        }
        for key, want in expect.items():
            self.assertEqual(v.get(key), want, key)
        # The rows without the counter a pattern asks for are not held to it.
        self.assertNotIn(("BM_TranslateAndBuildSmall", "growth"), v)
        self.assertNotIn(("BM_TranslateAndBuildGame", "bytes_per_insn"), v)
        # A relative floor shows the figure it came to.
        self.assertIn(">= 0.8 * BM_ComputeTranslated.host_ratio = 0.496", out)
        self.assertIn("5 met, 5 missed, 2 not run, 1 error, 1 no counter", out)

    def test_missed_floors_alone_do_not_fail_the_run(self):
        rc, out, err = run(os.path.join(FIX, "floors.txt"), os.path.join(FIX, "saves.json"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")
        # The rows of the other program were not run at all.
        self.assertEqual(verdicts(out)[("BM_ComputeTranslated", "host_ratio")], ("-", "not run"))

    def test_a_bad_floor_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "floors.txt")
            with open(bad, "w") as fh:
                fh.write("BM_A host_ratio >= 0.5\nBM_B host_ratio => 0.5\n")
            rc, _, err = run(bad, os.path.join(FIX, "saves.json"))
            self.assertEqual(rc, 2)
            self.assertIn("line 2", err)

    def test_an_unreadable_report_fails_the_run_and_an_empty_one_is_nothing_run(self):
        with tempfile.TemporaryDirectory() as d:
            cut = os.path.join(d, "cut_bench.json")
            with open(os.path.join(FIX, "saves.json")) as src, open(cut, "w") as fh:
                fh.write(src.read()[:300])  # a program that died while writing
            empty = os.path.join(d, "empty_bench.json")
            open(empty, "w").close()
            rc, out, err = run(os.path.join(FIX, "floors.txt"), cut, empty, os.path.join(FIX, "saves.json"))
            self.assertEqual(rc, 1)
            self.assertIn("bench_floors: cut_bench: not a benchmark report", err)
            self.assertNotIn("empty_bench", err)
            # The readable report is checked all the same.
            self.assertEqual(verdicts(out)[("BM_SaveSlotFile", "real_ms")], ("12.5", "met"))
            rc, _, err = run(os.path.join(FIX, "floors.txt"), empty)
            self.assertEqual((rc, err), (0, ""))

    def test_the_shipped_floors_read(self):
        with open(os.path.join(ROOT, "bench", "floors.txt"), encoding="utf-8") as fh:
            floors = bench_floors.parse_floors(fh.read())
        self.assertGreater(len(floors), 50)
        names = {f.bench for f in floors}
        # Every row a floor is relative to is held to a floor of its own.
        for f in floors:
            if f.ref_bench:
                self.assertIn(f.ref_bench, names, f"line {f.line_no}")


if __name__ == "__main__":
    unittest.main()
