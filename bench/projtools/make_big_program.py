#!/usr/bin/env python3
"""Writes the C source of a guest program whose boot executable is about
1 MB of code: N functions of integer work with branches, all called from
main, so that the code generator reaches every one from the entry point.

    make_big_program.py OUT.c [N]
"""
import sys

out = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 1700
lines = ["volatile unsigned g[64];", ""]
for i in range(n):
    lines.append(f"__attribute__((noinline)) unsigned f{i}(unsigned x) {{")
    for k in range(6):
        a, b, c = (i * 7 + k) % 64, (i * 13 + k * 5) % 64, (i + k * 11) % 31 + 1
        lines.append(f"  x = x * {2654435761 + i * 2 + k}u + g[{a}];")
        lines.append(f"  if (x & {1 << (k % 8)}u) g[{b}] ^= x >> {c}; else g[{b}] += x << {c % 7 + 1};")
    lines.append("  return x;")
    lines.append("}")
lines.append("")
lines.append("int main(void) {")
lines.append("  unsigned x = 1;")
for i in range(n):
    lines.append(f"  x = f{i}(x);")
lines.append("  g[0] = x;")
lines.append("  for (;;) {")
lines.append("  }")
lines.append("}")
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
