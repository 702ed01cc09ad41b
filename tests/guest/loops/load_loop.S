# Two loops of six loads each (word, word, unsigned half, unsigned byte,
# half, byte) and twelve other instructions, the loaded values used at
# once; the second also moves two words into the geometry engine (LWC2).
# load_loop_plain(a0 = table, a1 = passes) and load_loop_gte(...) return
# the values folded.
        .set noreorder
        .set noat
        .text

        .macro  loads
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        lhu     $t2, 8($a0)
        lbu     $t3, 10($a0)
        lh      $t4, 12($a0)
        lb      $t5, 14($a0)
        .endm

        .macro  fold
        addu    $v0, $v0, $t0
        xor     $v0, $v0, $t1
        addu    $v0, $v0, $t2
        subu    $v0, $v0, $t3
        addu    $v0, $v0, $t4
        xor     $v0, $v0, $t5
        sll     $t6, $v0, 3
        srl     $t7, $v0, 29
        or      $v0, $t6, $t7
        addiu   $a1, $a1, -1
        .endm

        .globl load_loop_plain
        .type load_loop_plain, @function
        .ent load_loop_plain
load_loop_plain:
        move    $v0, $zero
1:      loads
        fold
        bnez    $a1, 1b
        nop
        jr      $ra
        nop
        .end load_loop_plain
        .size load_loop_plain, .-load_loop_plain

        .globl load_loop_gte
        .type load_loop_gte, @function
        .ent load_loop_gte
load_loop_gte:
        mfc0    $t8, $12
        lui     $t9, 0x4000             # the geometry engine usable
        or      $t8, $t8, $t9
        mtc0    $t8, $12
        move    $v0, $zero
1:      loads
        lwc2    $0, 4($a0)
        lwc2    $1, 8($a0)
        fold
        bnez    $a1, 1b
        nop
        jr      $ra
        nop
        .end load_loop_gte
        .size load_loop_gte, .-load_loop_gte
