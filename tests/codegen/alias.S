# An alias region: main calls `count` at its entry and also straight into
# its middle (count_mid, a plain label without a symbol of its own). The
# loop branches back across count_mid, so the generator cannot cut the
# function there; it keeps one body with an alias thunk for count_mid. The
# call to `helper` inside the region gives it a continuation.
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        lui     $s0, 0x8018
        addiu   $s0, $s0, 0x10          # s0 = GUEST_RESULTS

        li      $a0, 3
        jal     count                   # 3 x 11 = 33, doubled, + 1000
        nop
        sw      $v0, 0($s0)             # expect 1066

        li      $v0, 100
        jal     count_mid               # 101, then 112, doubled, + 1000
        li      $t0, 2                  # delay slot: two rounds
        sw      $v0, 4($s0)             # expect 1224

        lw      $ra, 12($sp)
        li      $v0, 2
        jr      $ra
        addiu   $sp, $sp, 16
        .end main
        .size main, .-main

        .globl count
        .type count, @function
        .ent count
count:
        move    $t0, $a0
        li      $v0, 0
1:      addiu   $v0, $v0, 10
count_mid:
        move    $t9, $ra
        addiu   $v0, $v0, 1
        addiu   $t0, $t0, -1
        bnez    $t0, 1b
        nop
        jal     helper
        nop
        addiu   $v0, $v0, 1000
        jr      $t9
        nop
        .end count
        .size count, .-count

        .globl helper
        .type helper, @function
        .ent helper
helper:
        jr      $ra
        sll     $v0, $v0, 1
        .end helper
        .size helper, .-helper
