# Calls into the kernel's A0, B0 and C0 tables: t1 = number, a jump to the
# vector; the arguments stay where the caller put them.
        .set noreorder
        .text
        .macro  CALL name, vector, number
        .globl \name
        .type \name, @function
        .ent \name
\name:
        addiu   $t2, $zero, \vector
        jr      $t2
        addiu   $t1, $zero, \number
        .end \name
        .size \name, .-\name
        .endm

        CALL    bios_open, 0xA0, 0x00
        CALL    bios_lseek, 0xA0, 0x01
        CALL    bios_read, 0xA0, 0x02
        CALL    bios_write, 0xA0, 0x03
        CALL    bios_close, 0xA0, 0x04
        CALL    bios_save_state, 0xA0, 0x13
        CALL    bios_restore_state, 0xA0, 0x14
        CALL    bios_strcmp, 0xA0, 0x17
        CALL    bios_strcpy, 0xA0, 0x19
        CALL    bios_strlen, 0xA0, 0x1B
        CALL    bios_strtol, 0xA0, 0x0D
        CALL    bios_atoi, 0xA0, 0x10
        CALL    bios_memcpy, 0xA0, 0x2A
        CALL    bios_memset, 0xA0, 0x2B
        CALL    bios_rand, 0xA0, 0x2F
        CALL    bios_srand, 0xA0, 0x30
        CALL    bios_qsort, 0xA0, 0x31
        CALL    bios_malloc, 0xA0, 0x33
        CALL    bios_free, 0xA0, 0x34
        CALL    bios_bsearch, 0xA0, 0x36
        CALL    bios_calloc, 0xA0, 0x37
        CALL    bios_realloc, 0xA0, 0x38
        CALL    bios_init_heap, 0xA0, 0x39
        CALL    bios_putchar, 0xA0, 0x3C
        CALL    bios_puts, 0xA0, 0x3E
        CALL    bios_printf, 0xA0, 0x3F
        CALL    bios_get_system_info, 0xA0, 0xB4
        CALL    bios_cd_remove, 0xA0, 0x56
        CALL    bios_bu_init, 0xA0, 0x55
        CALL    bios_deliver_event, 0xB0, 0x07
        CALL    bios_open_event, 0xB0, 0x08
        CALL    bios_close_event, 0xB0, 0x09
        CALL    bios_wait_event, 0xB0, 0x0A
        CALL    bios_test_event, 0xB0, 0x0B
        CALL    bios_enable_event, 0xB0, 0x0C
        CALL    bios_disable_event, 0xB0, 0x0D
        CALL    bios_open_thread, 0xB0, 0x0E
        CALL    bios_close_thread, 0xB0, 0x0F
        CALL    bios_change_thread, 0xB0, 0x10
        CALL    bios_unassigned_b0_11, 0xB0, 0x11
        CALL    bios_init_pad, 0xB0, 0x12
        CALL    bios_start_pad, 0xB0, 0x13
        CALL    bios_stop_pad, 0xB0, 0x14
        CALL    bios_firstfile, 0xB0, 0x42
        CALL    bios_nextfile, 0xB0, 0x43
        CALL    bios_delete, 0xB0, 0x45
        CALL    bios_format, 0xB0, 0x41
        CALL    bios_init_card, 0xB0, 0x4A
        CALL    bios_start_card, 0xB0, 0x4B
        CALL    bios_get_b0_table, 0xB0, 0x57
        CALL    bios_change_clear_pad, 0xB0, 0x5B
        CALL    bios_b0_5e, 0xB0, 0x5E
        CALL    bios_init_timer, 0xB0, 0x02
        CALL    bios_enable_timer_irq, 0xB0, 0x04
        CALL    bios_sys_enq_int_rp, 0xC0, 0x02
        CALL    bios_sys_deq_int_rp, 0xC0, 0x03

# A SYSCALL with a0 = n (the kernel's handler for any n but 1-3).
        .globl bios_syscall
        .type bios_syscall, @function
        .ent bios_syscall
bios_syscall:
        li      $v0, 0x55
        syscall
        jr      $ra
        nop
        .end bios_syscall

# SYSCALL(1) EnterCriticalSection and SYSCALL(2) ExitCriticalSection.
        .globl bios_enter_critical
        .type bios_enter_critical, @function
        .ent bios_enter_critical
bios_enter_critical:
        addiu   $a0, $zero, 1
        syscall
        jr      $ra
        nop
        .end bios_enter_critical

        .globl bios_exit_critical
        .type bios_exit_critical, @function
        .ent bios_exit_critical
bios_exit_critical:
        addiu   $a0, $zero, 2
        syscall
        jr      $ra
        nop
        .end bios_exit_critical
