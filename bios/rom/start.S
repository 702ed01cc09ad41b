# Reset and exception entry in ROM, and the kernel functions that must be
# written in assembly: SaveState/RestoreState, ChangeThread, FlushCache,
# Exec and the end of a program, WarmBoot, the reporter of the table
# entries without a function and the sector address helper of the
# sector-read routine.
        .set noat

# ---- Reset: 0xBFC00000 ----
        .section .text.reset, "ax", @progbits
        .set noreorder
        .globl _reset
        .type _reset, @function
        .ent _reset
_reset:
        lui     $t0, 0x0040             # SR: exception vectors in ROM (BEV), interrupts off
        mtc0    $t0, $12
        mtc0    $zero, $13
        lui     $t0, 0x1F80
        li      $t1, 0x00000B88         # 2 MB of RAM, as the console's memory controller is set
        sw      $t1, 0x1060($t0)
        li      $sp, 0x8000DFF0         # K_BOOT_STACK
        jal     k_boot                  # never returns
        nop
        j       _reset
        nop
        .end _reset
        .size _reset, .-_reset

# ---- Exception vector while SR.BEV is set: 0xBFC00180 ----
# The kernel is in RAM before anything can raise an exception; the vector
# goes to the same handler as the RAM vector at 0x80.
        .section .text.bev, "ax", @progbits
        .globl _bev_vector
        .type _bev_vector, @function
        .ent _bev_vector
_bev_vector:
        lui     $k0, 0
        addiu   $k0, $k0, 0x500         # exc_entry
        jr      $k0
        nop
        .end _bev_vector
        .size _bev_vector, .-_bev_vector

        .text
        .set reorder

# Stores the two decimal digits of \reg (below 100) as one BCD byte at
# a3 + \at; t1 holds 10.
        .macro  BCD_BYTE reg, at
        divu    $zero, \reg, $t1
        mflo    $v1
        mfhi    $v0
        sll     $v1, $v1, 4
        or      $v0, $v0, $v1
        sb      $v0, \at($a3)
        .endm

# Binary-coded-decimal minute, second and frame of sector a1 + 150 (the
# two-second lead-in) at a3[0..2]. Leaves a0 and a2 alone: the sector-read
# routine calls it before it has saved them.
        .globl cd_lba_to_msf
        .type cd_lba_to_msf, @function
        .ent cd_lba_to_msf
cd_lba_to_msf:
        addiu   $t0, $a1, 150
        li      $t1, 4500
        divu    $zero, $t0, $t1
        mflo    $t2                     # minutes
        mfhi    $t0
        li      $t1, 75
        divu    $zero, $t0, $t1
        mflo    $t3                     # seconds
        mfhi    $t0                     # frames
        li      $t1, 10
        BCD_BYTE $t2, 0
        BCD_BYTE $t3, 1
        BCD_BYTE $t0, 2
        jr      $ra
        .end cd_lba_to_msf
        .size cd_lba_to_msf, .-cd_lba_to_msf

# A0:13 SaveState(buf): ra, sp, fp, s0-s7 and gp into buf; returns 0.
        .globl k_save_state
        .type k_save_state, @function
        .ent k_save_state
k_save_state:
        sw      $ra, 0($a0)
        sw      $sp, 4($a0)
        sw      $fp, 8($a0)
        sw      $s0, 12($a0)
        sw      $s1, 16($a0)
        sw      $s2, 20($a0)
        sw      $s3, 24($a0)
        sw      $s4, 28($a0)
        sw      $s5, 32($a0)
        sw      $s6, 36($a0)
        sw      $s7, 40($a0)
        sw      $gp, 44($a0)
        move    $v0, $zero
        jr      $ra
        .end k_save_state
        .size k_save_state, .-k_save_state

# A0:14 RestoreState(buf, value): back to where SaveState(buf) returned,
# which now returns value.
        .globl k_restore_state
        .type k_restore_state, @function
        .ent k_restore_state
k_restore_state:
        lw      $ra, 0($a0)
        lw      $sp, 4($a0)
        lw      $fp, 8($a0)
        lw      $s0, 12($a0)
        lw      $s1, 16($a0)
        lw      $s2, 20($a0)
        lw      $s3, 24($a0)
        lw      $s4, 28($a0)
        lw      $s5, 32($a0)
        lw      $s6, 36($a0)
        lw      $s7, 40($a0)
        lw      $gp, 44($a0)
        move    $v0, $a1
        jr      $ra
        .end k_restore_state
        .size k_restore_state, .-k_restore_state

# B0:10 ChangeThread(handle): SYSCALL 3 with the new TCB in a1. The return
# value is set before the SYSCALL and the frame is gone by then: a switch
# saves this thread with ra as its resume PC, so coming back is a return.
        .globl k_change_thread
        .type k_change_thread, @function
        .ent k_change_thread
k_change_thread:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     k_handle_tcb
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        beqz    $v0, 1f
        move    $a1, $v0
        li      $a0, 3
        li      $v0, 1
        syscall
        jr      $ra
1:      li      $v0, 0
        jr      $ra
        .end k_change_thread
        .size k_change_thread, .-k_change_thread

# Every table entry without a function: the dispatcher left the table's
# vector in t0 (0xA0, 0xB0, 0xC0) and the number in t1. Prints them and
# returns 0.
        .globl k_no_function
        .type k_no_function, @function
        .ent k_no_function
k_no_function:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        move    $a0, $t0
        move    $a1, $t1
        jal     k_no_function_print
        lw      $ra, 20($sp)
        move    $v0, $zero
        addiu   $sp, $sp, 24
        jr      $ra
        .end k_no_function
        .size k_no_function, .-k_no_function

# A0:44 FlushCache: every line of the instruction cache made invalid. With
# the cache isolated (SR bit 16) a store reaches the cache instead of
# memory; in the tag-test mode of the cache control register (0xFFFE0130
# = 0x804: code cache on, tag test) the low bits of the stored value are
# the valid bits of the line, so a zero to each of the 256 line addresses
# clears them all. Nothing may touch memory while the cache is isolated, hence
# assembly, with interrupts off throughout.
        .globl k_flush_cache
        .type k_flush_cache, @function
        .ent k_flush_cache
k_flush_cache:
        .set noreorder
        mfc0    $t0, $12
        li      $t1, -2
        and     $t1, $t0, $t1           # interrupts off
        mtc0    $t1, $12
        lui     $t2, 0xFFFE
        lw      $t3, 0x130($t2)         # cache control, put back afterwards
        li      $t4, 0x804
        sw      $t4, 0x130($t2)
        lui     $t5, 1
        or      $t5, $t1, $t5
        mtc0    $t5, $12                # the cache isolated
        nop
        move    $t6, $zero
        li      $t7, 0x1000
1:      sw      $zero, 0($t6)
        addiu   $t6, $t6, 16
        bne     $t6, $t7, 1b
        nop
        mtc0    $t1, $12                # memory again
        nop
        sw      $t3, 0x130($t2)
        mtc0    $t0, $12
        jr      $ra
        nop
        .set reorder
        .end k_flush_cache
        .size k_flush_cache, .-k_flush_cache

# SR access for the C code.
        .globl k_irq_off
        .type k_irq_off, @function
        .ent k_irq_off
k_irq_off:
        mfc0    $v0, $12
        li      $t0, -2
        and     $t0, $v0, $t0
        mtc0    $t0, $12
        jr      $ra
        .end k_irq_off
        .size k_irq_off, .-k_irq_off

        .globl k_irq_restore
        .type k_irq_restore, @function
        .ent k_irq_restore
k_irq_restore:
        mtc0    $a0, $12
        jr      $ra
        .end k_irq_restore
        .size k_irq_restore, .-k_irq_restore

        .globl k_get_sr
        .type k_get_sr, @function
        .ent k_get_sr
k_get_sr:
        mfc0    $v0, $12
        jr      $ra
        .end k_get_sr
        .size k_get_sr, .-k_get_sr

# The call of Exec (A0:43, after the bss is cleared): sp, fp and gp are kept
# in the header (+0x28, +0x2C, +0x30); ra, s0-s7 and the header of the Exec
# it runs inside in the frame, so that a program that ends through
# k_program_end, whatever it left in the registers, returns as a function
# would. With s_addr set the program's stack starts at s_addr + s_size; gp
# is the header's; a0/a1 = argc/argv. Returns 1.
        .globl k_exec_asm
        .type k_exec_asm, @function
        .ent k_exec_asm
k_exec_asm:
        addiu   $sp, $sp, -48
        sw      $ra, 44($sp)
        sw      $s0, 40($sp)
        sw      $s1, 36($sp)
        sw      $s2, 32($sp)
        sw      $s3, 28($sp)
        sw      $s4, 24($sp)
        sw      $s5, 20($sp)
        sw      $s6, 16($sp)
        sw      $s7, 12($sp)
        la      $t0, k_exec_header
        lw      $t1, 0($t0)
        sw      $t1, 8($sp)
        move    $s0, $a0
        sw      $a0, 0($t0)
        sw      $sp, 0x28($s0)
        sw      $fp, 0x2C($s0)
        sw      $gp, 0x30($s0)
        lw      $t0, 0x20($s0)
        lw      $t1, 0x24($s0)
        beqz    $t0, 1f
        addu    $sp, $t0, $t1
        move    $fp, $sp
        b       2f
1:      lw      $sp, 0x28($s0)
2:      lw      $gp, 4($s0)
        lw      $t2, 0($s0)
        move    $a0, $a1
        move    $a1, $a2
        jalr    $t2
        j       exec_unwind
        .end k_exec_asm
        .size k_exec_asm, .-k_exec_asm

# Back from the program to the caller of its Exec, through the header.
        .type exec_unwind, @function
        .ent exec_unwind
exec_unwind:
        la      $t0, k_exec_header
        lw      $s0, 0($t0)
        lw      $sp, 0x28($s0)
        lw      $fp, 0x2C($s0)
        lw      $gp, 0x30($s0)
        lw      $t1, 8($sp)
        sw      $t1, 0($t0)
        lw      $ra, 44($sp)
        lw      $s0, 40($sp)
        lw      $s1, 36($sp)
        lw      $s2, 32($sp)
        lw      $s3, 28($sp)
        lw      $s4, 24($sp)
        lw      $s5, 20($sp)
        lw      $s6, 16($sp)
        lw      $s7, 12($sp)
        addiu   $sp, $sp, 48
        li      $v0, 1
        jr      $ra
        .end exec_unwind
        .size exec_unwind, .-exec_unwind

# The running program ends: its Exec returns 1, whatever stack and
# registers the program left. Without a program, k_no_program.
        .globl k_program_end
        .type k_program_end, @function
        .ent k_program_end
k_program_end:
        la      $t0, k_exec_header
        lw      $t1, 0($t0)
        beqz    $t1, 1f
        j       exec_unwind
1:      la      $t2, k_no_program
        jr      $t2
        .end k_program_end
        .size k_program_end, .-k_program_end

# A0:A0 WarmBoot: the boot again from its start (kernel, devices, shell,
# disc), interrupts off, on the boot stack; no program is running.
        .globl k_warm_boot
        .type k_warm_boot, @function
        .ent k_warm_boot
k_warm_boot:
        mfc0    $t0, $12
        li      $t1, -2
        and     $t0, $t0, $t1
        mtc0    $t0, $12
        la      $t0, k_exec_header
        sw      $zero, 0($t0)
        li      $sp, 0x8000DFF0         # K_BOOT_STACK
        la      $t2, k_boot
        jr      $t2
        .end k_warm_boot
        .size k_warm_boot, .-k_warm_boot

        .bss
        .align 2
k_exec_header:
        .space 4
