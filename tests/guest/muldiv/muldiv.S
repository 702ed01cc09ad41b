# MULT/MULTU/DIV/DIVU edge values and HI/LO moves; each case stores HI, LO.
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        lui     $s0, 0x8018
        addiu   $s0, $s0, 0x10
        .macro MD off, op, a, b
        li      $t0, \a
        li      $t1, \b
        \op     $zero, $t0, $t1
        mfhi    $t2
        mflo    $t3
        sw      $t2, \off($s0)
        sw      $t3, \off+4($s0)
        .endm
        .macro MU off, op, a, b
        li      $t0, \a
        li      $t1, \b
        \op     $t0, $t1
        mfhi    $t2
        mflo    $t3
        sw      $t2, \off($s0)
        sw      $t3, \off+4($s0)
        .endm
        MU      0,  mult,  0x7FFFFFFF, 0x7FFFFFFF
        MU      8,  mult,  0xFFFFFFFF, 1
        MU      16, multu, 0xFFFFFFFF, 0xFFFFFFFF
        MU      24, mult,  0x80000000, 0x80000000
        MD      32, div,   7, -2
        MD      40, div,   -7, 2
        MD      48, div,   5, 0
        MD      56, div,   -5, 0
        MD      64, div,   0x80000000, -1
        MD      72, divu,  5, 0
        MD      80, divu,  0xFFFFFFFF, 2
        MD      88, divu,  0x80000000, 0xFFFFFFFF
        li      $t0, 0x1234
        li      $t1, 0x5678
        mthi    $t0
        mtlo    $t1
        mfhi    $t2
        mflo    $t3
        sw      $t2, 96($s0)
        sw      $t3, 100($s0)
        move    $s1, $ra
        jal     hilo_loop
        addiu   $a0, $s0, 104
        move    $ra, $s1
        jr      $ra
        li      $v0, 26
        .end main
        .size main, .-main

# A loop over the unit: 101 / k for k = 3, 4, 5, the remainder added up,
# the quotient moved to HI and back, multiplied by k and added (the sum is
# 2 + 99 + 1 + 100 + 1 + 100 = 303); after the loop MTLO and MFLO of the
# sum and HI of the last product (20 * 5: 0). Stores from a0.
        .globl hilo_loop
        .type hilo_loop, @function
        .ent hilo_loop
hilo_loop:
        li      $t0, 101
        li      $t1, 3
        li      $t7, 6
        move    $t4, $zero
1:      divu    $zero, $t0, $t1
        mfhi    $t2
        mflo    $t3
        addu    $t4, $t4, $t2
        mthi    $t3
        mfhi    $t5
        mult    $t5, $t1
        mflo    $t6
        addu    $t4, $t4, $t6
        addiu   $t1, $t1, 1
        bne     $t1, $t7, 1b
        nop
        sw      $t4, 0($a0)
        mfhi    $t9
        sw      $t9, 8($a0)
        mtlo    $t4
        mflo    $t8
        jr      $ra
        sw      $t8, 4($a0)
        .end hilo_loop
        .size hilo_loop, .-hilo_loop
