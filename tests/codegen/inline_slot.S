# Leaf functions that a caller runs inside itself, each writing a register
# in its return's delay slot that the caller itself never writes: caller_a
# names neither the register nor its source, caller_b only reads the
# register after the call. main stores what they leave.
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        li      $19, 0x1234
        jal     caller_a
        nop
        lui     $4, 0x8018
        sw      $25, 0x10($4)           # 0x1234 + 7
        jal     caller_b
        nop
        lui     $4, 0x8018
        sw      $24, 0x14($4)           # 0x1234 + 1
        sw      $2, 0x18($4)            # the same, read by caller_b
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .end main
        .size main, .-main

        .globl caller_a
        .type caller_a, @function
        .ent caller_a
caller_a:
        move    $8, $ra
        jal     leaf_a
        nop
        jr      $8
        nop
        .end caller_a
        .size caller_a, .-caller_a

        .globl caller_b
        .type caller_b, @function
        .ent caller_b
caller_b:
        move    $9, $ra
        jal     leaf_b
        nop
        addu    $2, $24, $0
        jr      $9
        nop
        .end caller_b
        .size caller_b, .-caller_b

        .globl leaf_a
        .type leaf_a, @function
        .ent leaf_a
leaf_a:
        jr      $ra
        addiu   $25, $19, 7
        .end leaf_a
        .size leaf_a, .-leaf_a

        .globl leaf_b
        .type leaf_b, @function
        .ent leaf_b
leaf_b:
        jr      $ra
        addiu   $24, $19, 1
        .end leaf_b
        .size leaf_b, .-leaf_b
