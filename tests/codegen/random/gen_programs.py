#!/usr/bin/env python3
"""Random guest programs for the differential test of the code generator.

For each seed this writes one guest function (with a few subroutines and
jump tables of its own) into one assembly file, and the final state the
function must leave, computed by the small MIPS model below, into a C++
header. The model is this file's own: it shares nothing with the runtime.

Programs always terminate: the only backward branches close counted loops
whose counters no other instruction writes. ADD, ADDI and SUB (which trap
on overflow) are emitted only where the model knows the operands (straight
code at the function's top level) and never with operands that overflow.
Loads and stores go through base registers that only the prologue sets,
into a 1 KB area of main RAM and the scratchpad's 1 KB.

Code runs above the first 64 KB of RAM, where a loaded register reads its
new value in the very next instruction (the load delay is emulated only in
the kernel area and the ROM); the model does the same.

The model also counts the interpreter's guest cycles (Timing below, with
the code cache warm).

Compiled code charges each block a cost fixed when it was generated, with
its loads taken as main-RAM loads and no load shadow carried in from the
block before; the interpreter charges every instruction as it runs. The
two agree when no load's shadow crosses a block's end and every load reads
main RAM, so the even seeds (the exact flavour) keep to that: their loads
read main RAM, never into $zero, are never in a delay slot, and are
followed at once by two instructions that read the loaded register (the
first retires the load, the second ends its shadow). The odd seeds load from
anywhere, in delay slots too, and their cycles are compared only run
against run of the same path.

Usage: gen_programs.py --seeds N [--first-seed S] --asm out.S --header out.h
"""

import argparse
import random

MASK = 0xFFFFFFFF
CODE_BASE = 0x80010000
SENTINEL = 0x8000FFF0  # the runner's return address
STACK = 0x801FFF00
RAM_AREA = 0x00100000  # physical; 1 KB
SCRATCH = 0x1F800000  # physical; 1 KB
AREA_BYTES = 1024
TABLES_PER_FN = 4
TABLE_WORDS = 8

EDGE = [0, 1, MASK, 0x7FFFFFFF, 0x80000000, 2, 0xFFFFFFFE, 0x80000001, 0x7FFFFFFE, 31, 32, 33,
        0xFFFF, 0x8000, 0xFFFF8000, 0x00010000, 0x0000FFFF, 0x7FFF, 0x800, 0x100000]
IMM_S = [0, 1, -1, 0x7FFF, -0x8000, 2, -2, 0x100]
IMM_U = [0, 1, 0xFFFF, 0x8000, 0x7FFF, 0xFF00]
SA = [0, 1, 31, 16, 30]

# Registers: 1 ($at, tables and indirect calls), 19 (a subroutine's loop
# counter), 20 (switch index), 21 (loop counter), 22 and 23 (RAM and
# scratchpad bases), 26, 27, 29 (stack), 30 (the saved return address) and
# 31 are written only by the constructs that own them.
FREE = [r for r in range(2, 29) if r not in (19, 20, 21, 22, 23, 26, 27)]
R_AT, R_SUBLOOP, R_INDEX, R_LOOP, R_RAM, R_SCR, R_SP, R_FP, R_RA = 1, 19, 20, 21, 22, 23, 29, 30, 31

ALU_R = ["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu"]
SHIFT_V = ["sllv", "srlv", "srav"]
SHIFT_I = ["sll", "srl", "sra"]
ALU_I_S = ["addiu", "slti", "sltiu"]
ALU_I_U = ["andi", "ori", "xori"]
LOADS = {"lb": 1, "lbu": 1, "lh": 2, "lhu": 2, "lw": 4}
STORES = {"sb": 1, "sh": 2, "sw": 4}
BR2 = ["beq", "bne"]
BR1 = ["blez", "bgtz", "bltz", "bgez"]


def is_load(op):
    return op in LOADS or op in ("lwl", "lwr")


def s32(v):
    v &= MASK
    return v - (1 << 32) if v & 0x80000000 else v


def hi_lo(addr):
    """The %hi and %lo halves of an address (the low half sign-extended)."""
    return ((addr + 0x8000) >> 16) & 0xFFFF, (addr & 0xFFFF) - (0x10000 if addr & 0x8000 else 0)


class Insn:
    """One machine instruction: op, registers, immediate, label target."""

    def __init__(self, op, rd=0, rs=0, rt=0, imm=0, label=None, text=None):
        self.op, self.rd, self.rs, self.rt, self.imm, self.label = op, rd, rs, rt, imm, label
        self.text = text

    def asm(self):
        if self.text:
            return self.text
        o = self.op
        if o in ALU_R or o in SHIFT_V or o in ("add", "sub"):
            if o in SHIFT_V:
                return f"{o} ${self.rd}, ${self.rt}, ${self.rs}"
            return f"{o} ${self.rd}, ${self.rs}, ${self.rt}"
        if o in SHIFT_I:
            return f"{o} ${self.rd}, ${self.rt}, {self.imm}"
        if o in ALU_I_S or o in ALU_I_U or o == "addi":
            return f"{o} ${self.rt}, ${self.rs}, {self.imm}"
        if o == "lui":
            return f"lui ${self.rt}, {self.imm}"
        if o in LOADS or o in STORES or o in ("lwl", "lwr", "swl", "swr"):
            return f"{o} ${self.rt}, {self.imm}(${self.rs})"
        if o in ("mult", "multu", "div", "divu"):
            return f"{o} $0, ${self.rs}, ${self.rt}" if o.startswith("div") else f"{o} ${self.rs}, ${self.rt}"
        if o in ("mfhi", "mflo"):
            return f"{o} ${self.rd}"
        if o in ("mthi", "mtlo"):
            return f"{o} ${self.rs}"
        if o in BR2:
            return f"{o} ${self.rs}, ${self.rt}, {self.label}"
        if o in BR1 or o in ("bltzal", "bgezal"):
            return f"{o} ${self.rs}, {self.label}"
        if o in ("j", "jal"):
            return f"{o} {self.label}"
        if o == "jr":
            return f"jr ${self.rs}"
        if o == "jalr":
            return f"jalr ${self.rd}, ${self.rs}"
        raise ValueError(o)


# The registers an instruction names for the load shadow: 1 rs, 2 rt, 4 rd,
# 8 ra (loads name their base register only; BLTZAL and BGEZAL name only
# the return register, like JAL, not the register they test).
ROLES = {**{o: 7 for o in ALU_R + SHIFT_V + ["add", "sub"]}, **{o: 6 for o in SHIFT_I},
         "jr": 5, "jalr": 5, "mfhi": 4, "mflo": 4, "mthi": 1, "mtlo": 1,
         **{o: 3 for o in ("mult", "multu", "div", "divu", "beq", "bne")},
         **{o: 1 for o in ("bltz", "bgez", "blez", "bgtz")}, "jal": 8, "j": 0,
         **{o: 8 for o in ("bltzal", "bgezal")},
         **{o: 3 for o in ALU_I_S + ALU_I_U + ["addi"]}, "lui": 2,
         **{o: 3 for o in list(STORES) + ["swl", "swr"]}}
NONE = 32


class Timing:
    """The interpreter's guest time, with a warm code cache: a cycle an
    instruction, loads with their bus wait (5 cycles from main RAM, 2 more
    when no load was outstanding, none from the scratchpad) and the shadow
    in which the instructions after a load that do not name its register
    run uncharged, MULT/MULTU ready after 7, 10 or 14 cycles by the size of
    the first operand, DIV/DIVU after 37, and MFHI/MFLO waiting for them."""

    def __init__(self):
        self.cycles = 0
        self.credit = [0] * 33
        self.credit_reg = self.last = self.pending = NONE
        self.latency = 0
        self.ready = 0

    def charge_issue(self):
        c = self.credit_reg
        if self.credit[c]:
            self.credit[c] -= 1
        else:
            self.cycles += 1
        return c

    def step(self, i, value_rs, addr):
        if is_load(i.op):
            c = self.charge_issue()
            if i.rs:
                self.credit[i.rs] = 0
            q = 0 if self.pending == i.rt else self.pending
            self.credit[q] = self.latency & 0xFF
            self.last, self.pending = q, NONE
            self.credit[(q & 31) | c] = 0
            self.credit_reg = 0
            if SCRATCH <= addr & 0x1FFFFFFF < SCRATCH + AREA_BYTES:
                self.latency = 0
            else:
                self.latency = 5
                self.cycles += 7 if self.last == NONE else 5
            self.pending = i.rt
            return
        self.charge_issue()
        roles = ROLES[i.op]
        for bit, reg in ((1, i.rs), (2, i.rt), (4, i.rd), (8, R_RA)):
            if roles & bit and reg:
                self.credit[reg] = 0
        t = self.pending
        self.credit[t] = self.latency & 0xFF
        self.last, self.pending = t, NONE
        self.credit_reg = (t & 31) | self.credit_reg
        if i.op in ("mult", "multu"):
            m = value_rs ^ (MASK if i.op == "mult" and value_rs >> 31 else 0)
            self.ready = self.cycles + (7 if m < 0x800 else 10 if m < 0x100000 else 14)
        elif i.op in ("div", "divu"):
            self.ready = self.cycles + 37
        elif i.op in ("mfhi", "mflo") and self.ready > self.cycles:
            stall = self.ready - self.cycles
            if stall == 1:
                self.ready = self.cycles
            else:
                self.credit[self.credit_reg] = max(0, self.credit[self.credit_reg] - stall)
                self.cycles += stall


class Model:
    """An R3000A user-mode model of what the programs use."""

    def __init__(self):
        self.time = Timing()
        self.r = [0] * 32
        self.hi = self.lo = 0
        self.ram = bytearray(0x200000)
        self.scr = bytearray(AREA_BYTES)
        self.code = {}
        self.labels = {}
        self.pc = self.npc = 0

    def mem(self, addr):
        p = addr & 0x1FFFFFFF
        if SCRATCH <= p < SCRATCH + AREA_BYTES:
            return self.scr, p - SCRATCH
        assert p < 0x800000, hex(addr)
        return self.ram, p & 0x1FFFFF

    def read(self, addr, n):
        buf, o = self.mem(addr)
        return int.from_bytes(buf[o:o + n], "little")

    def write(self, addr, n, v):
        buf, o = self.mem(addr)
        buf[o:o + n] = (v & ((1 << (8 * n)) - 1)).to_bytes(n, "little")

    def set(self, reg, v):
        if reg:
            self.r[reg] = v & MASK

    def target(self, i):
        return self.labels[i.label]

    def step(self):
        i = self.code[self.pc]
        r = self.r
        a, b = r[i.rs], r[i.rt]
        self.time.step(i, a, (a + i.imm) & MASK)
        nxt = self.npc + 4
        o = i.op
        if o == "addu" or o == "add":
            assert o == "addu" or -(1 << 31) <= s32(a) + s32(b) < (1 << 31)
            self.set(i.rd, a + b)
        elif o == "subu" or o == "sub":
            assert o == "subu" or -(1 << 31) <= s32(a) - s32(b) < (1 << 31)
            self.set(i.rd, a - b)
        elif o == "and":
            self.set(i.rd, a & b)
        elif o == "or":
            self.set(i.rd, a | b)
        elif o == "xor":
            self.set(i.rd, a ^ b)
        elif o == "nor":
            self.set(i.rd, ~(a | b))
        elif o == "slt":
            self.set(i.rd, int(s32(a) < s32(b)))
        elif o == "sltu":
            self.set(i.rd, int(a < b))
        elif o == "sllv":
            self.set(i.rd, b << (a & 31))
        elif o == "srlv":
            self.set(i.rd, b >> (a & 31))
        elif o == "srav":
            self.set(i.rd, s32(b) >> (a & 31))
        elif o == "sll":
            self.set(i.rd, b << i.imm)
        elif o == "srl":
            self.set(i.rd, b >> i.imm)
        elif o == "sra":
            self.set(i.rd, s32(b) >> i.imm)
        elif o == "addiu" or o == "addi":
            assert o == "addiu" or -(1 << 31) <= s32(a) + i.imm < (1 << 31)
            self.set(i.rt, a + i.imm)
        elif o == "slti":
            self.set(i.rt, int(s32(a) < i.imm))
        elif o == "sltiu":
            self.set(i.rt, int(a < (i.imm & MASK)))
        elif o == "andi":
            self.set(i.rt, a & i.imm)
        elif o == "ori":
            self.set(i.rt, a | i.imm)
        elif o == "xori":
            self.set(i.rt, a ^ i.imm)
        elif o == "lui":
            self.set(i.rt, i.imm << 16)
        elif o in LOADS:
            n = LOADS[o]
            addr = (a + i.imm) & MASK
            assert addr % n == 0
            v = self.read(addr, n)
            if o in ("lb", "lh") and v >> (8 * n - 1):
                v -= 1 << (8 * n)
            self.set(i.rt, v)
        elif o in STORES:
            n = STORES[o]
            addr = (a + i.imm) & MASK
            assert addr % n == 0
            self.write(addr, n, b)
        elif o in ("lwl", "lwr", "swl", "swr"):
            addr = (a + i.imm) & MASK
            sh = (addr & 3) * 8
            w = self.read(addr & ~3, 4)
            if o == "lwl":
                self.set(i.rt, (b & (0x00FFFFFF >> sh)) | (w << (24 - sh)))
            elif o == "lwr":
                self.set(i.rt, (b & ((0xFFFFFF00 << (24 - sh)) & MASK)) | (w >> sh))
            elif o == "swl":
                self.write(addr & ~3, 4, (w & ((0xFFFFFF00 << sh) & MASK)) | (b >> (24 - sh)))
            else:
                self.write(addr & ~3, 4, (w & (0x00FFFFFF >> (24 - sh))) | (b << sh))
        elif o in ("mult", "multu"):
            p = s32(a) * s32(b) if o == "mult" else a * b
            self.hi, self.lo = (p >> 32) & MASK, p & MASK
        elif o == "div":
            x, y = s32(a), s32(b)
            if y == 0:
                self.hi, self.lo = a, (MASK if x >= 0 else 1)
            elif x == -(1 << 31) and y == -1:
                self.hi, self.lo = 0, 0x80000000
            else:
                q = abs(x) // abs(y) * (1 if (x < 0) == (y < 0) else -1)
                self.hi, self.lo = (x - q * y) & MASK, q & MASK
        elif o == "divu":
            if b == 0:
                self.hi, self.lo = a, MASK
            else:
                self.hi, self.lo = a % b, a // b
        elif o == "mfhi":
            self.set(i.rd, self.hi)
        elif o == "mflo":
            self.set(i.rd, self.lo)
        elif o == "mthi":
            self.hi = a
        elif o == "mtlo":
            self.lo = a
        elif o in ("beq", "bne", "blez", "bgtz", "bltz", "bgez", "bltzal", "bgezal"):
            x = s32(a)
            taken = {"beq": a == b, "bne": a != b, "blez": x <= 0, "bgtz": x > 0, "bltz": x < 0,
                     "bgez": x >= 0, "bltzal": x < 0, "bgezal": x >= 0}[o]
            if o.endswith("al"):
                self.set(R_RA, self.pc + 8)
            if taken:
                nxt = self.target(i)
        elif o in ("j", "jal"):
            if o == "jal":
                self.set(R_RA, self.pc + 8)
            nxt = self.target(i)
        elif o == "jr":
            nxt = a
        elif o == "jalr":
            self.set(i.rd, self.pc + 8)
            nxt = a
        else:
            raise ValueError(o)
        self.pc, self.npc = self.npc, nxt

    def run_to(self, stop):
        n = 0
        while self.pc != stop:
            self.step()
            n += 1
            assert n < 200000, "runaway program"


class Function:
    """One seed: code laid out from `base`, simulated as it is written."""

    def __init__(self, k, seed, base, table_base, model, exact):
        self.k, self.rng, self.m = k, random.Random(seed), model
        self.exact = exact
        self.addr = base
        self.lines = []
        self.tables = []  # (address, [labels])
        self.table_base = table_base
        self.nlabel = 0
        self.subs = []

    # -- layout -----------------------------------------------------------
    def label(self):
        self.nlabel += 1
        return f".Lr{self.k}_{self.nlabel}"

    def place(self, name):
        self.m.labels[name] = self.addr
        self.lines.append(f"{name}:")

    def emit(self, i):
        self.m.code[self.addr] = i
        self.lines.append(f"        {i.asm()}")
        self.addr += 4

    # -- operands ----------------------------------------------------------
    def src(self):
        r = self.rng
        return r.choice(FREE) if r.random() < 0.85 else r.randrange(32)

    def dst(self):
        return 0 if self.rng.random() < 0.04 else self.rng.choice(FREE)

    def imm_s(self):
        r = self.rng
        return r.choice(IMM_S) if r.random() < 0.5 else r.randrange(-0x8000, 0x8000)

    def imm_u(self):
        r = self.rng
        return r.choice(IMM_U) if r.random() < 0.5 else r.randrange(0x10000)

    # -- instructions that are safe whatever the state ---------------------
    def alu(self, dst=None):
        r = self.rng
        d = self.dst() if dst is None else dst
        kind = r.randrange(5)
        if kind == 0:
            return Insn(r.choice(ALU_R), rd=d, rs=self.src(), rt=self.src())
        if kind == 1:
            return Insn(r.choice(SHIFT_V), rd=d, rs=self.src(), rt=self.src())
        if kind == 2:
            sa = r.choice(SA) if r.random() < 0.6 else r.randrange(32)
            return Insn(r.choice(SHIFT_I), rd=d, rt=self.src(), imm=sa)
        if kind == 3:
            return Insn(r.choice(ALU_I_S), rt=d, rs=self.src(), imm=self.imm_s())
        if r.random() < 0.2:
            return Insn("lui", rt=d, imm=self.imm_u())
        return Insn(r.choice(ALU_I_U), rt=d, rs=self.src(), imm=self.imm_u())

    def mem_access(self, base=None, dst=None, lo=-512, hi=512):
        """A load or store of any width and alignment into one of the areas."""
        r = self.rng
        kind = r.randrange(10)
        if dst is None and self.exact:
            dst = r.choice(FREE)  # a load into $zero has a shadow no reader ends
        if base is None:
            base = R_RAM if self.exact and (kind < 4 or kind == 8) else r.choice((R_RAM, R_SCR))
        if kind < 4:
            op = r.choice(list(LOADS))
            n = LOADS[op]
            return Insn(op, rt=self.dst() if dst is None else dst, rs=base, imm=r.randrange(lo, hi - 4) // n * n)
        if kind < 8:
            op = r.choice(list(STORES))
            n = STORES[op]
            return Insn(op, rt=self.src(), rs=base, imm=r.randrange(lo, hi - 4) // n * n)
        op = r.choice(("lwl", "lwr")) if kind == 8 else r.choice(("swl", "swr"))
        rt = (self.dst() if dst is None else dst) if op[0] == "l" else self.src()
        return Insn(op, rt=rt, rs=base, imm=r.randrange(lo, hi - 4))

    def safe(self, allow_hilo=True):
        r = self.rng
        x = r.random()
        if x < 0.55:
            return self.alu()
        if x < 0.85:
            return self.mem_access()
        if x < 0.92 or not allow_hilo:
            return self.alu()
        return Insn(r.choice(("mfhi", "mflo")), rd=self.dst())

    def emit_safe(self, allow_hilo=True):
        """safe(), and in the exact flavour a load with a reader of its register."""
        i = self.safe(allow_hilo)
        if self.exact and i.op in ("lwl", "lwr") and self.rng.random() < 0.5:
            self.emit(i)
            i = Insn("lwr" if i.op == "lwl" else "lwl", rt=i.rt, rs=i.rs, imm=i.imm ^ 3)
        self.emit_access(i)

    def emit_access(self, i):
        """An instruction, and in the exact flavour after a load the readers
        that end its shadow."""
        self.emit(i)
        if self.exact and is_load(i.op):
            self.consume(i.rt)

    def consume(self, reg):
        """Two ALU instructions that read reg after its load: the first
        retires the load (its shadow starts after it), the second ends the
        shadow."""
        r = self.rng
        for _ in range(2):
            if r.random() < 0.5:
                self.emit(Insn(r.choice(ALU_R), rd=self.dst(), rs=reg, rt=self.src()))
            else:
                self.emit(Insn(r.choice(ALU_I_U), rt=self.dst(), rs=reg, imm=self.imm_u()))

    def slot(self, avoid=()):
        """A delay slot: ALU, a load, or (for a branch) a write of its operand."""
        r = self.rng
        if avoid and r.random() < 0.25:
            return self.alu(dst=r.choice(avoid))
        i = self.mem_access() if r.random() < 0.35 else self.alu()
        return self.alu() if self.exact and is_load(i.op) else i

    # -- straight code at the top level: the model knows every operand -------
    def run(self):
        self.m.run_to(self.addr)

    def top_insn(self):
        r = self.rng
        m = self.m
        x = r.random()
        if x < 0.25:
            op = r.choice(("add", "sub", "addi"))
            d = self.dst()
            if op == "addi":
                i = Insn("addi", rt=d, rs=self.src(), imm=self.imm_s())
                v = s32(m.r[i.rs]) + i.imm
            else:
                i = Insn(op, rd=d, rs=self.src(), rt=self.src())
                v = s32(m.r[i.rs]) + (s32(m.r[i.rt]) if op == "add" else -s32(m.r[i.rt]))
            if not -(1 << 31) <= v < (1 << 31):
                i.op = {"add": "addu", "sub": "subu", "addi": "addiu"}[op]
            self.emit(i)
        elif x < 0.35:
            # An edge value into a register.
            d, v = self.dst(), r.choice(EDGE)
            self.emit(Insn("lui", rt=d, imm=v >> 16))
            self.emit(Insn("ori", rt=d, rs=d, imm=v & 0xFFFF))
        else:
            self.emit_safe()
        self.run()

    def load_use(self):
        """A load whose register the next instruction reads (or merges)."""
        r = self.rng
        d = r.choice(FREE)
        base = R_RAM if self.exact else r.choice((R_RAM, R_SCR))
        if r.random() < 0.4:
            off = r.randrange(-512, 500)
            first, second = ("lwl", "lwr") if r.random() < 0.5 else ("lwr", "lwl")
            self.emit(Insn(first, rt=d, rs=base, imm=off + (3 if first == "lwl" else 0)))
            self.emit(Insn(second, rt=d, rs=base, imm=off + (3 if second == "lwl" else 0)))
            if self.exact:
                self.consume(d)
        else:
            self.emit(self.mem_access(base=base, dst=d) if r.random() < 0.3 else
                      Insn("lw", rt=d, rs=base, imm=r.randrange(-128, 128) * 4))
            self.emit(Insn(r.choice(ALU_R), rd=self.dst(), rs=d, rt=r.choice((d, self.src()))))
            if self.exact:
                self.consume(d)
        self.run()

    def muldiv(self, top=True):
        """MULT/MULTU/DIV/DIVU, then HI or LO read at a chosen distance."""
        r = self.rng
        op = r.choice(("mult", "multu", "div", "divu"))
        a, b = self.src(), self.src()
        if top and r.random() < 0.5:
            # Edge operands: the model's state tells what they are now.
            for reg in (a, b):
                if reg in FREE:
                    v = r.choice(EDGE)
                    self.emit(Insn("lui", rt=reg, imm=v >> 16))
                    self.emit(Insn("ori", rt=reg, rs=reg, imm=v & 0xFFFF))
        self.emit(Insn(op, rs=a, rt=b))
        dist = r.choice((0, 0, 1, 2, 3, 5, 6, 7, 9, 10, 13, 14, 20, 30, 35, 36, 40))
        for _ in range(dist):
            self.emit_safe(allow_hilo=False)
        self.emit(Insn(r.choice(("mfhi", "mflo")), rd=self.dst()))
        if r.random() < 0.5:
            self.emit(Insn("mflo" if r.random() < 0.5 else "mfhi", rd=self.dst()))
        if r.random() < 0.2:
            self.emit(Insn(r.choice(("mthi", "mtlo")), rs=self.src()))
        if top:
            self.run()

    def skip(self, top=True, inner=4):
        """A forward branch (or jump) over a few instructions."""
        r = self.rng
        end = self.label()
        kind = r.randrange(8)
        if kind < 4:
            i = Insn(r.choice(BR2), rs=self.src(), rt=self.src(), label=end)
            if r.random() < 0.15:
                i.rt = i.rs
        elif kind < 7:
            i = Insn(r.choice(BR1), rs=self.src(), label=end)
        else:
            i = Insn("j", label=end)
        self.emit(i)
        ops = tuple(x for x in (i.rs, i.rt) if x in FREE)
        self.emit(self.slot(avoid=ops))
        for _ in range(r.randrange(1, inner + 1)):
            self.emit_safe()
        self.place(end)
        if top:
            self.run()

    def call(self, top=True):
        r = self.rng
        name = r.choice(self.subs)
        kind = r.randrange(4)
        if kind < 2:
            self.emit(Insn("jal", label=name))
        elif kind == 2:
            hi, lo = hi_lo(self.m.labels[name])
            self.emit(Insn("lui", rt=R_AT, imm=hi, text=f"lui $1, %hi({name})"))
            self.emit(Insn("addiu", rt=R_AT, rs=R_AT, imm=lo, text=f"addiu $1, $1, %lo({name})"))
            self.emit(Insn("jalr", rd=R_RA, rs=R_AT))
        else:
            # The link register as the tested one is refused by the assembler.
            rs = self.src()
            self.emit(Insn(r.choice(("bgezal", "bltzal")), rs=rs if rs != R_RA else 0, label=name))
        self.emit(self.slot())
        if top:
            self.run()

    def loop(self):
        """A counted loop: its counter is written by its own instructions only."""
        r = self.rng
        n = r.randrange(1, 17)
        self.emit(Insn("addiu", rt=R_LOOP, rs=0, imm=n))
        head = self.label()
        self.place(head)
        for _ in range(r.randrange(2, 12)):
            x = r.random()
            if x < 0.12:
                self.muldiv(top=False)
            elif x < 0.22:
                self.skip(top=False, inner=3)
            elif x < 0.30:
                self.call(top=False)
            elif x < 0.42:
                # An access indexed by the counter.
                t = r.choice(FREE)
                self.emit(Insn("andi", rt=t, rs=R_LOOP, imm=0x3C))
                area = R_RAM if self.exact else r.choice((R_RAM, R_SCR))  # loads read main RAM
                self.emit(Insn("addu", rd=t, rs=t, rt=area))
                self.emit_access(self.mem_access(base=t, lo=-512, hi=512 - 0x40))
            else:
                self.emit_safe()
        form = r.randrange(3)
        if form == 0:
            self.emit(Insn("addiu", rt=R_LOOP, rs=R_LOOP, imm=-1))
            self.emit(Insn("bne", rs=R_LOOP, rt=0, label=head))
            self.emit(self.slot())
        elif form == 1:
            # The delay slot counts down the register the branch just read.
            self.emit(Insn("bne", rs=R_LOOP, rt=0, label=head))
            self.emit(Insn("addiu", rt=R_LOOP, rs=R_LOOP, imm=-1))
        else:
            self.emit(Insn("addiu", rt=R_LOOP, rs=R_LOOP, imm=-1))
            self.emit(Insn("bgtz", rs=R_LOOP, label=head))
            self.emit(self.slot())
        self.run()

    def switch(self):
        """A jump table: bounded index, scaled, the table's word, JR."""
        r = self.rng
        ncase = r.randrange(3, TABLE_WORDS + 1)
        t = len(self.tables)
        assert t < TABLES_PER_FN
        taddr = self.table_base + 4 * TABLE_WORDS * t
        tname = f"rnd{self.k}_table{t}"
        cases = [self.label() for _ in range(ncase)]
        default, join = self.label(), self.label()
        self.tables.append((tname, cases))
        self.emit(Insn("andi", rt=R_INDEX, rs=self.src(), imm=7))
        self.emit(Insn("sltiu", rt=R_AT, rs=R_INDEX, imm=ncase))
        self.emit(Insn("beq", rs=R_AT, rt=0, label=default))
        self.emit(Insn("sll", rd=R_INDEX, rt=R_INDEX, imm=2))
        hi, lo = hi_lo(taddr)
        self.emit(Insn("lui", rt=R_AT, imm=hi, text=f"lui $1, %hi({tname})"))
        self.emit(Insn("addu", rd=R_AT, rs=R_AT, rt=R_INDEX))
        self.emit(Insn("lw", rt=R_AT, rs=R_AT, imm=lo, text=f"lw $1, %lo({tname})($1)"))
        # The NOP retires the table's load, so that the JR, reading its
        # register, ends the shadow in the exact flavour.
        if self.exact or r.random() < 0.5:
            self.emit(Insn("sll", rd=0, rt=0, imm=0))
        self.emit(Insn("jr", rs=R_AT))
        self.emit(self.slot())
        for c in cases + [default]:
            self.place(c)
            for _ in range(r.randrange(1, 4)):
                self.emit_safe()
            if c != default:
                self.emit(Insn("j", label=join) if r.random() < 0.5 else Insn("beq", rs=0, rt=0, label=join))
                self.emit(self.slot())
        self.place(join)
        for idx, c in enumerate(cases):
            self.m.write(taddr + 4 * idx, 4, self.m.labels[c])
        self.run()

    # -- the function -------------------------------------------------------
    def finish(self, ram_base):
        """The final state, once the model has run the function."""
        m = self.m
        self.ram_base = ram_base
        self.final = (list(m.r), m.hi, m.lo, area_words(m.ram[RAM_AREA:RAM_AREA + AREA_BYTES]), area_words(m.scr))
        self.cycles = m.time.cycles

    def subroutine(self, j):
        r = self.rng
        name = f"rnd{self.k}_sub{j}"
        self.lines += ["        .globl " + name, "        .type " + name + ", @function", "        .ent " + name]
        self.place(name)
        if r.random() < 0.35:
            # A leaf of plain instructions, which a caller may run inside
            # itself (its return's delay slot too).
            for _ in range(r.randrange(0, 5)):
                self.emit_access(self.mem_access() if r.random() < 0.3 else self.alu())
        else:
            self.subroutine_body()
        self.emit(Insn("jr", rs=R_RA))
        self.emit(self.slot())
        self.lines += ["        .end " + name, "        .size " + name + ", .-" + name]
        self.subs.append(name)

    def subroutine_body(self):
        r = self.rng
        for _ in range(r.randrange(3, 14)):
            x = r.random()
            if x < 0.1:
                self.muldiv(top=False)
            elif x < 0.2:
                self.skip(top=False, inner=3)
            else:
                self.emit_safe()
        if r.random() < 0.3:
            self.emit(Insn("addiu", rt=R_SUBLOOP, rs=0, imm=r.randrange(1, 6)))
            head = self.label()
            self.place(head)
            for _ in range(r.randrange(1, 6)):
                self.emit_safe()
            self.emit(Insn("addiu", rt=R_SUBLOOP, rs=R_SUBLOOP, imm=-1))
            self.emit(Insn("bne", rs=R_SUBLOOP, rt=0, label=head))
            self.emit(self.slot())

    def build(self, ram_base, length):
        r, m = self.rng, self.m
        for j in range(r.randrange(1, 4)):
            self.subroutine(j)
        name = f"rnd{self.k}"
        self.lines += ["        .globl " + name, "        .type " + name + ", @function", "        .ent " + name]
        self.place(name)
        self.entry = self.addr
        # The starting state: edge values and random words.
        self.init = [0] + [r.choice(EDGE) if r.random() < 0.5 else r.getrandbits(32) for _ in range(31)]
        self.init[R_RA], self.init[R_SP] = SENTINEL, STACK
        self.init_hi, self.init_lo = r.getrandbits(32), r.choice(EDGE)
        m.r = list(self.init)
        m.hi, m.lo = self.init_hi, self.init_lo
        m.pc, m.npc = self.entry, self.entry + 4
        self.emit(Insn("addu", rd=R_FP, rs=R_RA, rt=0))
        self.emit(Insn("lui", rt=R_RAM, imm=(ram_base + 0x200) >> 16))
        self.emit(Insn("ori", rt=R_RAM, rs=R_RAM, imm=(ram_base + 0x200) & 0xFFFF))
        self.emit(Insn("lui", rt=R_SCR, imm=(0x80000000 | SCRATCH) >> 16))
        self.emit(Insn("ori", rt=R_SCR, rs=R_SCR, imm=0x200))
        self.run()
        weights = [("top", 40), ("load_use", 8), ("muldiv", 8), ("skip", 10), ("call", 5), ("loop", 5),
                   ("switch", 3)]
        items = [w for w, n in weights for _ in range(n)]
        while self.addr - self.entry < 4 * length:
            what = r.choice(items)
            if what == "switch" and len(self.tables) == TABLES_PER_FN:
                what = "top"
            {"top": self.top_insn, "load_use": self.load_use, "muldiv": self.muldiv, "skip": self.skip,
             "call": self.call, "loop": self.loop, "switch": self.switch}[what]()
        self.emit(Insn("addu", rd=R_RA, rs=R_FP, rt=0))
        self.emit(Insn("jr", rs=R_RA))
        self.emit(self.alu())
        self.lines += ["        .end " + name, "        .size " + name + ", .-" + name]
        m.run_to(SENTINEL)


def area_words(buf):
    return [int.from_bytes(buf[i:i + 4], "little") for i in range(0, AREA_BYTES, 4)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seeds", type=int, required=True)
    ap.add_argument("--first-seed", type=int, default=1000, help="the first function's seed (the others follow)")
    ap.add_argument("--length", type=int, default=240, help="top-level instructions a function at least")
    ap.add_argument("--asm", required=True)
    ap.add_argument("--header", required=True)
    args = ap.parse_args()

    init_ram, init_scr = init_areas()

    n = args.seeds
    table_base = CODE_BASE + 8
    addr = table_base + n * TABLES_PER_FN * TABLE_WORDS * 4
    funcs = []
    for k in range(n):
        m = Model()
        m.ram[RAM_AREA:RAM_AREA + AREA_BYTES] = init_ram
        m.scr[:] = init_scr
        ram_base = (0x80000000, 0x00000000, 0xA0000000)[k % 3] | RAM_AREA
        f = Function(k, args.first_seed + k, addr, table_base + k * TABLES_PER_FN * TABLE_WORDS * 4, m, exact=k % 2 == 0)
        f.build(ram_base, args.length)
        f.finish(ram_base)
        funcs.append(f)
        addr = f.addr
    write_outputs(funcs, init_ram, init_scr, args.asm, args.header)


def init_areas():
    """The data areas' contents at the start of every function."""
    rng = random.Random(0x5EED)
    ram = bytes(rng.getrandbits(8) for _ in range(AREA_BYTES))
    return ram, bytes(rng.getrandbits(8) for _ in range(AREA_BYTES))


def write_outputs(funcs, init_ram, init_scr, asm_path, header_path):
    out = ["# Generated by gen_programs.py: random guest functions, one a seed.",
           "        .set noreorder", "        .set noat", "        .set nomacro",
           "        .section .text.start, \"ax\", @progbits",
           "        .globl _start", "        .type _start, @function", "_start:",
           "        jr $31", "        nop", "        .size _start, .-_start",
           "# Jump tables, a fixed block of them a function."]
    for f in funcs:
        for t in range(TABLES_PER_FN):
            if t < len(f.tables):
                tname, cases = f.tables[t]
                out.append(f"{tname}:")
                out += [f"        .word {c}" for c in cases]
                out += ["        .word 0"] * (TABLE_WORDS - len(cases))
            else:
                out += ["        .word 0"] * TABLE_WORDS
    for f in funcs:
        out += f.lines
    with open(asm_path, "w") as fh:
        fh.write("\n".join(out) + "\n")

    def arr(words):
        return "{" + ", ".join(f"0x{w:08X}u" for w in words) + "}"

    h = ["// Generated by gen_programs.py: the random functions and the state each must leave.",
         "#pragma once", "#include <cstdint>", "",
         f"constexpr uint32_t kRandomSentinel = 0x{SENTINEL:08X}u, kRandomStack = 0x{STACK:08X}u;",
         f"constexpr uint32_t kRandomRam = 0x{RAM_AREA:08X}u, kRandomScratch = 0x{SCRATCH:08X}u;",
         f"constexpr uint32_t kRandomAreaWords = {AREA_BYTES // 4};",
         f"constexpr uint32_t kRandomInitRam[] = {arr(area_words(init_ram))};",
         f"constexpr uint32_t kRandomInitScratch[] = {arr(area_words(init_scr))};", "",
         "struct RandomWrite {", "  uint16_t scratch, word;", "  uint32_t value;", "};",
         "struct RandomCase {",
         "  uint32_t entry, ram_base;",
         "  uint32_t init[32], init_hi, init_lo;",
         "  uint32_t final[32], final_hi, final_lo;",
         "  uint32_t first_write, writes;  // into kRandomWrites: every area word that differs at the end",
         "  bool exact;  // both paths charge the same cycles (see gen_programs.py)",
         "  uint32_t cycles;  // the interpreter's guest cycles, by the model",
         "};"]
    writes, cases = [], []
    for f in funcs:
        regs, hi, lo, ram, scr = f.final
        first = len(writes)
        for s, (now, was) in enumerate(((ram, area_words(init_ram)), (scr, area_words(init_scr)))):
            writes += [(s, w, now[w]) for w in range(len(now)) if now[w] != was[w]]
        cases.append(f"  {{0x{f.entry:08X}u, 0x{f.ram_base:08X}u, {arr(f.init)}, 0x{f.init_hi:08X}u, "
                     f"0x{f.init_lo:08X}u,\n   {arr(regs)}, 0x{hi:08X}u, 0x{lo:08X}u, {first}, "
                     f"{len(writes) - first}, {'true' if f.exact else 'false'}, {f.cycles}u}},")
    h.append("constexpr RandomWrite kRandomWrites[] = {")
    h += [f"  {{{s}, {w}, 0x{v:08X}u}}," for s, w, v in writes] or ["  {0, 0, 0},"]
    h.append("};")
    h.append("constexpr RandomCase kRandomCases[] = {")
    h += cases
    h.append("};")
    with open(header_path, "w") as fh:
        fh.write("\n".join(h) + "\n")


if __name__ == "__main__":
    main()
