# The widescreen value sites of game code, run translated and interpreted.
#
# A backdrop drawn from code: the camera x (the halfword at 0x1F800176)
# divided by ten through a multiplication by 0x66666667, shifted, and added
# to two column offsets, twice (ADDIU 40 and ADDIU -8; ADDU with $zero and
# ADDIU 48), for three camera positions. Then the ALU instructions that the
# runner names as draw-distance clamp sites: each clamps one source
# register before it runs.
# Results (words from 0x80180010):
#   0-11  per camera 4000, 8000, 16000: a0, a1, a2, a3 after the adds
#   12    addiu t7, t6, 1 with t6 = 500      (site: t6 at most 100)
#   13    t6 after it
#   14    addu t8, s3, s2 with s2 = 0x300, s3 = 7   (site: s2 at most 0x100)
#   15    sll v1, t9, 2 with t9 = -5         (site: t9 at most -10)
#   16    addiu s5, s6, 0 in a delay slot, s6 = 1000 (site: s6 at most 50)
#   17    addiu v1, v0, 0 with v0 = 900      (site whose expected word differs)
#   18    addiu t7, t6, 2 with t6 = 20       (site: t6 at most 100)
        .set noreorder
        .set noat
        .text
        # The camera x (t1 = 0x1F800000) over 80 into reg, as the engine's
        # detector knows it: the constant by LUI/ORI, the halfword by LH.
        .macro QUOTIENT reg
        lui     $t0, 0x6666
        ori     $t0, $t0, 0x6667
        lh      $t2, 0x176($t1)
        nop
        mult    $t2, $t0
        nop
        mfhi    $t3
        nop
        sra     \reg, $t3, 5
        .endm

        .globl main
        .type main, @function
        .ent main
main:
        lui     $s1, 0x8018
        addiu   $s1, $s1, 0x10
        # What the backdrop hook notes and publishes: s7 entries of the
        # table at s4, the byte at s0 + 3.
        la      $s4, table
        la      $s0, deltas
        li      $s7, 3
        la      $s2, cameras
        li      $s3, 3
        move    $s6, $s1
1:      lh      $t0, 0($s2)
        lui     $t1, 0x1F80
        sh      $t0, 0x176($t1)
        QUOTIENT $t4
        addiu   $a0, $t4, 40
        addiu   $a1, $t4, -8
        nop
        QUOTIENT $t5
        addu    $a2, $t5, $zero
        addiu   $a3, $t5, 48
        nop
        sw      $a0, 0($s6)
        sw      $a1, 4($s6)
        sw      $a2, 8($s6)
        sw      $a3, 12($s6)
        addiu   $s6, $s6, 16
        addiu   $s3, $s3, -1
        bnez    $s3, 1b
        addiu   $s2, $s2, 2

        li      $t6, 500
        addiu   $t7, $t6, 1
        sw      $t7, 48($s1)
        sw      $t6, 52($s1)
        li      $s2, 0x300
        li      $s3, 7
        addu    $t8, $s3, $s2
        sw      $t8, 56($s1)
        li      $t9, -5
        sll     $v1, $t9, 2
        sw      $v1, 60($s1)
        li      $s6, 1000
        beq     $zero, $zero, 2f
        addiu   $s5, $s6, 0
        nop
2:      sw      $s5, 64($s1)
        li      $v0, 900
        addiu   $v1, $v0, 0
        sw      $v1, 68($s1)
        li      $t6, 20
        addiu   $t7, $t6, 2
        sw      $t7, 72($s1)
        jr      $ra
        li      $v0, 19
        .end main

        .data
        .align  2
table:   .word   0, 0, 0, 0x200
deltas:  .word   0x00050000
cameras: .half   4000, 8000, 16000
