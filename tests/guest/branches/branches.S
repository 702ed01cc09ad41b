# Every branch with its delay slot, taken and not taken, the link forms,
# J/JR/JALR, and the load delay slot. Each case leaves one word:
# 0x01 taken (the delay slot ran, the fall-through did not), 0x11 not taken.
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

        .macro CASE off, br
        li      $v0, 0
        \br
        addiu   $v0, $v0, 1             # delay slot: always runs
        addiu   $v0, $v0, 0x10          # fall-through only
99:     sw      $v0, \off($s0)
        .endm

        li      $t0, 5
        li      $t1, 5
        li      $t2, -1
        li      $t3, 0
        li      $t4, 1
        CASE    0,  "beq $t0, $t1, 99f"
        CASE    4,  "beq $t0, $t2, 99f"
        CASE    8,  "bne $t0, $t2, 99f"
        CASE    12, "bne $t0, $t1, 99f"
        CASE    16, "blez $t2, 99f"
        CASE    20, "blez $t3, 99f"
        CASE    24, "blez $t4, 99f"
        CASE    28, "bgtz $t4, 99f"
        CASE    32, "bgtz $t3, 99f"
        CASE    36, "bltz $t2, 99f"
        CASE    40, "bltz $t3, 99f"
        CASE    44, "bgez $t3, 99f"
        CASE    48, "bgez $t2, 99f"

        # The branch condition is read before the delay slot changes it.
        li      $v0, 0
        li      $t5, 7
        beq     $t5, $t0, 1f            # 7 != 5: not taken
        li      $t5, 5                  # delay slot makes them equal
        addiu   $v0, $v0, 0x20
1:      sw      $v0, 52($s0)            # expect 0x20

        # BGEZAL taken: a call; BLTZAL not taken still links.
        li      $v0, 0
        bgezal  $t3, add_three
        addiu   $v0, $v0, 1
        sw      $v0, 56($s0)            # expect 4 (delay slot 1 + add_three 3)
        bltzal  $t4, add_three
        nop
2:      la      $t6, 2b
        subu    $t6, $ra, $t6           # ra = address after the delay slot
        sw      $t6, 60($s0)            # expect 0

        # J, JAL, JR and JALR.
        li      $v0, 0
        j       3f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 0x10
3:      jal     add_three
        addiu   $v0, $v0, 0x100
        la      $t7, add_three
        jalr    $t7
        addiu   $v0, $v0, 0x1000
        la      $t7, 4f
        jr      $t7
        nop
        addiu   $v0, $v0, 0x4000        # skipped
4:      sw      $v0, 64($s0)            # expect 0x1107

        # Load delay slot: game code is compiled for a loaded value that the
        # next instruction already sees (the delay is emulated only in the
        # kernel area and the ROM), natively and interpreted alike.
        li      $t8, 0x1234
        sw      $t8, 68($s0)
        li      $t9, 0x55
        lw      $t9, 68($s0)
        addu    $v1, $t9, $zero         # the slot: new t9
        sw      $v1, 72($s0)            # expect 0x1234
        addu    $v1, $t9, $zero         # new t9
        sw      $v1, 76($s0)            # expect 0x1234

        # A backward loop: 10 passes through a safe point.
        li      $a0, 10
        li      $v0, 0
5:      addiu   $a0, $a0, -1
        bnez    $a0, 5b
        addiu   $v0, $v0, 3
        sw      $v0, 80($s0)            # expect 30

        lw      $ra, 12($sp)
        li      $v0, 21
        jr      $ra
        addiu   $sp, $sp, 16
        .end main
        .size main, .-main

        .globl add_three
        .type add_three, @function
        .ent add_three
add_three:
        jr      $ra
        addiu   $v0, $v0, 3
        .end add_three
        .size add_three, .-add_three
