# Screen positions through the CPU: the geometry engine is set up from a
# table by loads and CTC2, three vertices reach it by loads, register moves,
# a multiply and a divide, MTC2 and LWC2, RTPT projects them, and the
# results travel on: SWC2 and MFC2 into memory, word and halfword loads and
# stores, shifts, a loop, back into the engine for an RTPS of its own.
# Results (words from 0x80180010):
#   0-2   SXY0-SXY2 after RTPT (SWC2)
#   3     SXY2 through MFC2, ADDU and SW
#   4     SXY0 through LW, OR, SW
#   5, 6  SXY1's halves through LH/SRA/SH and LHU/SH
#   7     SXY2 of the RTPS on a vertex rebuilt by a loop of additions
#   8     H read back with CFC2
#   9, 10 HI and LO after MTHI/MTLO and a multiply
#   11    SXY0 copied through LWL/LWR and SWL/SWR
#   12    SXY1 with a byte stored over its low byte
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        lui     $s0, 0x8018
        addiu   $s0, $s0, 0x10
        la      $s1, ctrl
        # Rotation, translation, offsets and H from the table.
        .macro CTRL off, reg
        lw      $t0, \off($s1)
        ctc2    $t0, \reg
        .endm
        CTRL    0, $0
        CTRL    4, $1
        CTRL    8, $2
        CTRL    12, $3
        CTRL    16, $4
        CTRL    20, $5
        CTRL    24, $6
        CTRL    28, $7
        CTRL    32, $24
        CTRL    36, $25
        CTRL    40, $26
        la      $s2, verts
        # Vertex 0: word and halfword loads, moves, MTC2.
        lw      $t1, 0($s2)
        lh      $t2, 4($s2)
        addu    $t3, $t1, $zero
        or      $t4, $zero, $t2
        mtc2    $t3, $0
        mtc2    $t4, $1
        # Vertex 1: straight from memory.
        lwc2    $2, 8($s2)
        lwc2    $3, 12($s2)
        # Vertex 2: its word by LUI/ORI, its depth 7 * 60 / 2 by MULT and DIV.
        lhu     $t5, 16($s2)
        lui     $t6, 91
        or      $t6, $t6, $t5
        mtc2    $t6, $4
        li      $t0, 7
        li      $t1, 60
        mult    $t0, $t1
        mflo    $t2
        li      $t1, 2
        div     $zero, $t2, $t1
        mflo    $t2
        mfhi    $t3
        mtc2    $t2, $5
        nop
        .word   0x4A280030              # RTPT
        swc2    $12, 0($s0)
        swc2    $13, 4($s0)
        swc2    $14, 8($s0)
        mfc2    $t0, $14
        addu    $t1, $t0, $zero
        sw      $t1, 12($s0)
        lw      $t2, 0($s0)
        or      $t2, $t2, $zero
        sw      $t2, 16($s0)
        lh      $t3, 6($s0)             # SXY1's y half
        sra     $t4, $t3, 0
        sh      $t4, 22($s0)
        lhu     $t5, 4($s0)             # SXY1's x half
        sh      $t5, 20($s0)
        # A vertex rebuilt by a loop: x = 4 * 25, y and z from vertex 0.
        move    $t6, $zero
        li      $t7, 4
1:      addiu   $t6, $t6, 25
        addiu   $t7, $t7, -1
        bnez    $t7, 1b
        nop
        lw      $t8, 0($s2)
        lui     $at, 0xFFFF
        and     $t8, $t8, $at
        or      $t8, $t8, $t6
        mtc2    $t8, $0
        lw      $t9, 4($s2)
        mtc2    $t9, $1
        nop
        .word   0x4A180001              # RTPS
        swc2    $14, 28($s0)
        cfc2    $t0, $26
        sw      $t0, 32($s0)
        li      $t1, 0x1234
        mthi    $t1
        mtlo    $t1
        mfhi    $t2
        sll     $t3, $t2, 4
        sw      $t3, 36($s0)
        mflo    $t4
        multu   $t4, $t4
        mflo    $t5
        sw      $t5, 40($s0)
        lwl     $t6, 3($s0)
        lwr     $t6, 0($s0)
        swl     $t6, 47($s0)
        swr     $t6, 44($s0)
        lw      $t7, 4($s0)
        sw      $t7, 48($s0)
        li      $t8, 0x5A
        sb      $t8, 48($s0)
        jr      $ra
        li      $v0, 13
        .end main

#ifdef PGXP_ONE_SECTION
        # Built as an overlay: the tables follow the code in the one section
        # that is loaded.
        .text
#else
        .data
#endif
        .align  2
ctrl:   .word   0x00001000, 0x00000000, 0x00001000, 0x00000000, 0x00001000   # identity
        .word   13, -7, 900                                                 # translation
        .word   160 << 16, 120 << 16, 300                                   # OFX, OFY, H
verts:  .word   (100 & 0xFFFF) | (-50 << 16), 200                           # vertex 0
        .word   ((-123) & 0xFFFF) | (77 << 16), 150                         # vertex 1
        .word   37, 0                                                       # vertex 2's x
