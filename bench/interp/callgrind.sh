#!/usr/bin/env python3
# Host instructions per guest pass of the interpreted guest loops, counted by
# callgrind (repeatable, unlike the timings), with the functions that spend
# them: the decoded engine's own share and every other function above a
# tenth of an instruction a pass.
#
#   bench/interp/callgrind.sh [program...] [compute|table|calls...]
#
# program defaults to build-bench/bench/guest_loops_bench; several programs
# (another build beside this one) are counted one after the other, loop by
# loop (default: all three). Only the guest runs are counted (the runs of
# core_run_exe), not the host twin, the boot or the framework.
import os, re, subprocess, sys, tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
kLoops = ("compute", "table", "calls")
loops = [a for a in sys.argv[1:] if a in kLoops] or list(kLoops)
programs = [a for a in sys.argv[1:] if a not in kLoops] or [f"{root}/build-bench/bench/guest_loops_bench"]
num = lambda s: int(s.replace(",", ""))

with tempfile.TemporaryDirectory() as out:
    for loop in loops:
        for prog in programs:
            tag = "/".join(os.path.abspath(prog).split("/")[-3::2])
            prof = os.path.join(out, "cg")
            run = subprocess.run(
                ["valgrind", "--tool=callgrind", f"--callgrind-out-file={prof}", "--toggle-collect=core_run_exe*",
                 prog, f"--benchmark_filter=^BM_{loop.capitalize()}Interpreted/", "--benchmark_min_time=0.01"],
                capture_output=True, text=True)
            m = re.search(r"BM_\w+/(\d+)/manual_time\s+\S+ \S+\s+\S+ \S+\s+(\d+)", run.stdout)
            if not m:
                sys.exit(f"{tag}: the benchmark printed no result")
            passes = int(m.group(1)) * int(m.group(2))
            ann = subprocess.run(["callgrind_annotate", "--threshold=100", prof], capture_output=True,
                                 text=True).stdout.splitlines()
            total = next(num(l.split()[0]) for l in ann if "PROGRAM TOTALS" in l)
            print(f"{loop:8} {tag}: {total / passes:7.2f} host instructions a pass ({passes} passes)")
            for l in ann:
                f = re.match(r"^\s*([\d,]+) \([^)]*\)\s+\S*?:(.+?)(?: \[.*\])?$", l)
                if f and num(f.group(1)) / passes >= 0.1:
                    name = re.sub(r"\(.*", "", f.group(2).replace("(anonymous namespace)::", ""))
                    print(f"  {num(f.group(1)) / passes:7.2f}  {name}")
