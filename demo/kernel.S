# Calls into the kernel's three function tables: the function number in
# t1, a jump to 0xA0, 0xB0 or 0xC0, arguments and result as in C. Each stub
# is a leaf that leaves ra alone, so the kernel returns straight to the
# caller.
        .set noreorder
        .text

        .macro KCALL name, table, number
        .globl \name
        .type \name, @function
\name:
        li      $t2, \table
        jr      $t2
        li      $t1, \number
        .size \name, .-\name
        .endm

        KCALL k_open, 0xA0, 0x00
        KCALL k_read, 0xA0, 0x02
        KCALL k_write, 0xA0, 0x03
        KCALL k_close, 0xA0, 0x04
        KCALL k_malloc, 0xA0, 0x33
        KCALL k_init_heap, 0xA0, 0x39
        KCALL k_printf, 0xA0, 0x3F
        KCALL k_flush_cache, 0xA0, 0x44
        KCALL k_cd_remove, 0xA0, 0x56
        KCALL k_bu_init, 0xA0, 0x55
        KCALL k_open_event, 0xB0, 0x08
        KCALL k_enable_event, 0xB0, 0x0C
        KCALL k_init_pad, 0xB0, 0x12
        KCALL k_start_pad, 0xB0, 0x13
        KCALL k_init_card, 0xB0, 0x4A
        KCALL k_start_card, 0xB0, 0x4B
        KCALL k_change_clear_pad, 0xB0, 0x5B

        # EnterCriticalSection / ExitCriticalSection: SYSCALL with a0 = 1 / 2.
        .globl k_enter_critical
        .type k_enter_critical, @function
k_enter_critical:
        li      $a0, 1
        syscall
        jr      $ra
        nop
        .size k_enter_critical, .-k_enter_critical

        .globl k_exit_critical
        .type k_exit_critical, @function
k_exit_critical:
        li      $a0, 2
        syscall
        jr      $ra
        nop
        .size k_exit_critical, .-k_exit_critical
