# COP0 status, cause and EPC moves, RFE's pop of the interrupt-enable stack,
# the geometry engine's register moves and a command, and SYSCALL.
        .set noreorder
        .set noat
        .text
        .globl main
        .type main, @function
        .ent main
main:
        lui     $s0, 0x8018
        addiu   $s0, $s0, 0x10
        li      $t0, 0x40000401
        mtc0    $t0, $12                # SR
        li      $t1, 0x00000300
        mtc0    $t1, $13                # CAUSE
        li      $t2, 0x80012344
        mtc0    $t2, $14                # EPC
        nop
        mfc0    $t3, $12
        mfc0    $t4, $13
        mfc0    $t5, $14
        nop
        sw      $t3, 0($s0)
        sw      $t4, 4($s0)
        sw      $t5, 8($s0)
        li      $t0, 0x3C               # KUo IEo KUp IEp set, current clear
        mtc0    $t0, $12
        nop
        rfe
        mfc0    $t6, $12
        nop
        sw      $t6, 12($s0)            # 0x3F
        # Geometry engine: data and control moves, LWC2/SWC2, one command.
        li      $t0, 0x00120034
        mtc2    $t0, $9
        li      $t1, 0x0000ABCD
        ctc2    $t1, $26
        nop
        mfc2    $t2, $9
        cfc2    $t3, $26
        nop
        sw      $t2, 16($s0)
        sw      $t3, 20($s0)
        lwc2    $10, 16($s0)
        swc2    $10, 24($s0)
        cop2    0x0180001               # RTPS
        # SYSCALL: the trap sees the instruction's own address.
        li      $a0, 1
sys:    syscall
        la      $t7, sys
        sw      $t7, 28($s0)
        jr      $ra
        li      $v0, 7
        .end main
        .size main, .-main
