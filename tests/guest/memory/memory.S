# Loads and stores of every width, sign and zero extension, and the
# unaligned LWL/LWR/SWL/SWR at each byte offset.
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        lui     $s0, 0x8018
        addiu   $s0, $s0, 0x10          # results
        la      $s1, buf
        # Widths and extension.
        lb      $t0, 3($s1)             # 0x83 -> sign-extended
        lbu     $t1, 3($s1)
        lh      $t2, 2($s1)             # 0x8382
        lhu     $t3, 2($s1)
        lw      $t4, 0($s1)
        sw      $t0, 0($s0)
        sw      $t1, 4($s0)
        sw      $t2, 8($s0)
        sw      $t3, 12($s0)
        sw      $t4, 16($s0)
        li      $t5, 0x12345678
        sw      $t5, 20($s0)
        sb      $t5, 21($s0)            # word 5 becomes 0x12347878
        sh      $t5, 22($s0)            # then 0x56787878
        # LWL, LWR, the unaligned pair, SWL and SWR at offsets 0..3.
        li      $a0, 0
        addiu   $a1, $s0, 24
1:      addu    $a2, $s1, $a0
        li      $t6, 0xAABBCCDD
        lwl     $t6, 4($a2)
        nop
        sw      $t6, 0($a1)
        li      $t6, 0xAABBCCDD
        lwr     $t6, 4($a2)
        nop
        sw      $t6, 4($a1)
        lwl     $t7, 7($a2)
        lwr     $t7, 4($a2)
        nop
        sw      $t7, 8($a1)
        li      $t8, 0x03020100
        sw      $t8, 12($a1)
        sw      $t8, 16($a1)
        addu    $a3, $a1, $a0
        li      $t9, 0x11223344
        swl     $t9, 12($a3)
        swr     $t9, 16($a3)
        addiu   $a0, $a0, 1
        slti    $at, $a0, 4
        bnez    $at, 1b
        addiu   $a1, $a1, 20
        move    $s7, $ra
        jal     stores_straight
        nop
        move    $ra, $s7
        jr      $ra
        li      $v0, 0
        .end main
        .size main, .-main

# A long function with no loop: its stores take the out-of-line path.
# Each word k of 0x180080.. gets the word, then its byte 1, then its top
# half from the same register, which steps by 0x111 a word.
        .globl stores_straight
        .type stores_straight, @function
        .ent stores_straight
stores_straight:
        lui     $t0, 0x8018
        addiu   $t0, $t0, 0x80
        lui     $t1, 0x1234
        ori     $t1, $t1, 0x5678
        addiu   $t1, $t1, 0x111
        sw      $t1, 0($t0)
        sb      $t1, 1($t0)
        sh      $t1, 2($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 4($t0)
        sb      $t1, 5($t0)
        sh      $t1, 6($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 8($t0)
        sb      $t1, 9($t0)
        sh      $t1, 10($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 12($t0)
        sb      $t1, 13($t0)
        sh      $t1, 14($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 16($t0)
        sb      $t1, 17($t0)
        sh      $t1, 18($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 20($t0)
        sb      $t1, 21($t0)
        sh      $t1, 22($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 24($t0)
        sb      $t1, 25($t0)
        sh      $t1, 26($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 28($t0)
        sb      $t1, 29($t0)
        sh      $t1, 30($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 32($t0)
        sb      $t1, 33($t0)
        sh      $t1, 34($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 36($t0)
        sb      $t1, 37($t0)
        sh      $t1, 38($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 40($t0)
        sb      $t1, 41($t0)
        sh      $t1, 42($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 44($t0)
        sb      $t1, 45($t0)
        sh      $t1, 46($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 48($t0)
        sb      $t1, 49($t0)
        sh      $t1, 50($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 52($t0)
        sb      $t1, 53($t0)
        sh      $t1, 54($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 56($t0)
        sb      $t1, 57($t0)
        sh      $t1, 58($t0)
        addiu   $t1, $t1, 0x111
        sw      $t1, 60($t0)
        sb      $t1, 61($t0)
        sh      $t1, 62($t0)
        jr      $ra
        nop
        .end stores_straight
        .size stores_straight, .-stores_straight

        .data
        .align 2
buf:    .byte 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87
        .byte 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F
