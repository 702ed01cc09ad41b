# BREAK, the signed overflow of ADD, ADDI and SUB in game code, and
# misaligned accesses. The host writes the mode to 0x80180008 before the
# run: 0 overflows (game code wraps without a trap, results at 0x80180010),
# 1 executes BREAK 0x123, which stops emulation with a report; 2 stores a
# word at 0x80180013, 3 loads a halfword from 0x80180011 and 4 stores a
# word to the interrupt mask's odd half (0x1F801072), each one misaligned
# (at misaligned_store, misaligned_load and misaligned_device).
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        lui     $s0, 0x8018
        lw      $t0, 8($s0)
        addiu   $s0, $s0, 0x10
        li      $t1, 2
        beq     $t0, $t1, store
        li      $t1, 3
        beq     $t0, $t1, load
        li      $t1, 4
        beq     $t0, $t1, device
        nop
        bne     $t0, $zero, stop
        nop
        lui     $t1, 0x7FFF
        ori     $t1, $t1, 0xFFFF        # INT32_MAX
        add     $t2, $t1, $t1           # overflows to -2
        addi    $t3, $t1, 1             # overflows to INT32_MIN
        lui     $t4, 0x8000
        sub     $t5, $t4, $t1           # INT32_MIN - INT32_MAX overflows to 1
        sw      $t2, 0($s0)
        sw      $t3, 4($s0)
        sw      $t5, 8($s0)
        jr      $ra
        li      $v0, 5
        .globl  break_site
break_site:
stop:   break   0x123
        jr      $ra
        li      $v0, 9
store:  li      $t2, 0x1234
        .globl  misaligned_store
misaligned_store:
        sw      $t2, 3($s0)
        jr      $ra
        li      $v0, 9
load:
        .globl  misaligned_load
misaligned_load:
        lh      $t2, 1($s0)
        sw      $t2, 0($s0)
        jr      $ra
        li      $v0, 9
device: lui     $t3, 0x1F80
        .globl  misaligned_device
misaligned_device:
        sw      $zero, 0x1072($t3)
        jr      $ra
        li      $v0, 9
        .end main
        .size main, .-main
