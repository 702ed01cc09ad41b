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
#
# With --handlers it also prints the engine's hot host instructions (run at
# least half as often as the passes), disassembled, with their count a
# pass, in runs that end at a jump: one run a handler or a link, so that a
# change to one handler can be read off its own lines.
import os, re, subprocess, sys, tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
kLoops = ("compute", "table", "calls")
args = [a for a in sys.argv[1:] if a != "--handlers"]
handlers = len(args) != len(sys.argv) - 1
loops = [a for a in args if a in kLoops] or list(kLoops)
programs = [a for a in args if a not in kLoops] or [f"{root}/build-bench/bench/guest_loops_bench"]
num = lambda s: int(s.replace(",", ""))
kEngine = ("tav_core::run_decoded(", "tav_interp::quiet_run(", "(anonymous namespace)::quiet_run(")


def engine_counts(prof):
    """Instructions executed by address in the engine, from a profile taken
    with --dump-instr=yes (positions: instr line; costs of calls skipped)."""
    counts, names, addr, in_engine, after_calls = {}, {}, 0, False, False
    for line in open(prof):
        if line.startswith(("fn=", "cfn=")):
            m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
            if m and m.group(2):
                names[m.group(1)] = m.group(2)
            if line.startswith("fn="):
                in_engine = m is not None and names.get(m.group(1), "").startswith(kEngine)
            continue
        if line.startswith("calls="):
            after_calls = True
            continue
        if not line or line[0] not in "0123456789+-*":
            continue
        f = line.split()
        if f[0].startswith("0x"):
            addr = int(f[0], 16)
        elif f[0][0] in "+-":
            addr += int(f[0])
        if after_calls:  # the inclusive cost of a call, not an instruction's own
            after_calls = False
            continue
        if in_engine and len(f) >= 3:
            counts[addr] = counts.get(addr, 0) + num(f[2])
    return counts


def print_handlers(prog, prof, passes):
    hot = {a: c / passes for a, c in engine_counts(prof).items() if c / passes >= 0.5}
    if not hot:
        return
    dis = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", f"--start-address={min(hot)}",
                          f"--stop-address={max(hot) + 16}", prog], capture_output=True, text=True).stdout
    run, total = [], 0.0
    for line in dis.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\s+(.*)$", line)
        if not m or int(m.group(1), 16) not in hot:
            continue
        a, text = int(m.group(1), 16), re.sub(r" <tav_core::run_decoded\(.*?\)(\+0x[0-9a-f]+)>", r" <\1>", m.group(2))
        run.append(f"    {hot[a]:5.2f}  {a:x}  {text}")
        total += hot[a]
        if text.startswith("jmp"):
            cost = sum(float(r.split()[0]) for r in run)
            print(f"  {cost:7.2f} a pass in {len(run)} instructions from {run[0].split()[1]}:")
            print("\n".join(run))
            run = []
    if run:
        print("\n".join(run))
    print(f"  {total:.2f} hot engine instructions a pass")

with tempfile.TemporaryDirectory() as out:
    for loop in loops:
        for prog in programs:
            tag = "/".join(os.path.abspath(prog).split("/")[-3::2])
            prof = os.path.join(out, "cg")
            run = subprocess.run(
                ["valgrind", "--tool=callgrind", f"--callgrind-out-file={prof}", "--toggle-collect=core_run_exe*"] +
                (["--dump-instr=yes"] if handlers else []) + [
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
            if handlers:
                print_handlers(prog, prof, passes)
