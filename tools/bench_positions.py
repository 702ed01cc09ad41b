#!/usr/bin/env python3
"""Benchmark rows across stack positions.

  bench_positions.py [--rounds N] [--step B] [--max B] [--filter F] [--cpu C]
                     LABEL=BINARY...

Runs each benchmark program (guest_loops_bench, say) at every stack
position: an environment variable PADV of 0, B, 2B ... up to --max bytes
pushes the stack down by that much. Address randomization is turned off
(setarch -R) and the environment is fixed, so that a position is the same
in every run; the programs and positions alternate within each round, so
that the machine's drift falls on all of them alike. Each run is pinned to
core C.

Prints, per row and program, host_ratio at each position (the median over
the rounds), then its min, median and max across the positions and the
worst over the best.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--rounds', type=int, default=2)
    ap.add_argument('--step', type=int, default=512)
    ap.add_argument('--max', type=int, default=3584)
    ap.add_argument('--filter', default='BM_(Calls|CallsSession|TableSession|ComputeSession)Interpreted/')
    ap.add_argument('--cpu', default='13')
    ap.add_argument('--counter', default='host_ratio')
    ap.add_argument('programs', nargs='+', metavar='LABEL=BINARY')
    a = ap.parse_args()
    progs = [p.split('=', 1) for p in a.programs]
    pads = list(range(0, a.max + 1, a.step))
    res = {}  # label -> row -> pad -> values
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'out.json')
        for _ in range(a.rounds):
            for pad in pads:
                for label, binary in progs:
                    env = {'PATH': '/usr/bin:/bin', 'HOME': os.environ.get('HOME', '/'), 'PADV': 'x' * pad}
                    subprocess.run(['setarch', '-R', 'taskset', '-c', a.cpu, binary,
                                    '--benchmark_filter=' + a.filter, '--benchmark_out=' + out,
                                    '--benchmark_out_format=json'],
                                   env=env, capture_output=True, check=True)
                    with open(out) as f:
                        for b in json.load(f)['benchmarks']:
                            res.setdefault(label, {}).setdefault(b['name'], {}).setdefault(pad, []).append(
                                b.get(a.counter, 0.0))
    rows = sorted({n for d in res.values() for n in d})
    print(f'positions {pads}, {a.rounds} rounds, {a.counter} (median over the rounds)')
    for name in rows:
        print(name)
        for label, _ in progs:
            v = res[label].get(name, {})
            print(f'  {label:10s}' + ' '.join(f'{statistics.median(v[p]):.4f}' for p in pads if p in v))
    print()
    for name in rows:
        for label, _ in progs:
            v = res[label].get(name, {})
            m = [statistics.median(v[p]) for p in pads if p in v]
            print(f'{label:10s} {name:50s} min {min(m):.4f} med {statistics.median(m):.4f} '
                  f'max {max(m):.4f} worst/best {min(m) / max(m):.3f}')


if __name__ == '__main__':
    main()
