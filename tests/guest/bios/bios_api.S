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
        CALL    bios_atof, 0xA0, 0x0B
        CALL    bios_save_state, 0xA0, 0x13
        CALL    bios_restore_state, 0xA0, 0x14
        CALL    bios_strcmp, 0xA0, 0x17
        CALL    bios_strtod, 0xA0, 0x32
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

        CALL    bios_exit, 0xA0, 0x06
        CALL    bios_isatty, 0xA0, 0x07
        CALL    bios_memcmp, 0xA0, 0x2D
        CALL    bios_system_error_exit, 0xA0, 0x3A
        CALL    bios_load_exe_header, 0xA0, 0x41
        CALL    bios_flush_cache, 0xA0, 0x44
        CALL    bios_init_vectors, 0xA0, 0x45
        CALL    bios_a0_4f, 0xA0, 0x4F
        CALL    bios_a0_57, 0xA0, 0x57
        CALL    bios_dev_tty_in_out, 0xA0, 0x5D
        CALL    bios_dev_cd_open, 0xA0, 0x5F
        CALL    bios_dev_cd_read, 0xA0, 0x60
        CALL    bios_dev_card_clear_error, 0xA0, 0x6F
        CALL    bios_cd_async_seekl, 0xA0, 0x78
        CALL    bios_cd_async_set_mode, 0xA0, 0x81
        CALL    bios_cd_get_int5_err_code, 0xA0, 0x94
        CALL    bios_cd_init_sub, 0xA0, 0x95
        CALL    bios_add_cdrom_device, 0xA0, 0x96
        CALL    bios_set_conf, 0xA0, 0x9C
        CALL    bios_get_conf, 0xA0, 0x9D
        CALL    bios_set_cdrom_irq_auto_abort, 0xA0, 0x9E
        CALL    bios_warm_boot, 0xA0, 0xA0
        CALL    bios_enqueue_cd_intr, 0xA0, 0xA2
        CALL    bios_dequeue_cd_intr, 0xA0, 0xA3
        CALL    bios_cd_get_lbn, 0xA0, 0xA4
        CALL    bios_cd_read_sector, 0xA0, 0xA5
        CALL    bios_bufs_cb_0, 0xA0, 0xA7
        CALL    bios_bufs_cb_1, 0xA0, 0xA8
        CALL    bios_bufs_cb_2, 0xA0, 0xA9
        CALL    bios_bufs_cb_3, 0xA0, 0xAA
        CALL    bios_card_info, 0xA0, 0xAB
        CALL    bios_card_auto_format, 0xA0, 0xAD
        CALL    bios_bufs_cb_4, 0xA0, 0xAE
        CALL    bios_card_write_test, 0xA0, 0xAF
        CALL    bios_ioabort_raw, 0xA0, 0xB2
        CALL    bios_alloc_kernel_memory, 0xB0, 0x00
        CALL    bios_free_kernel_memory, 0xB0, 0x01
        CALL    bios_old_pad_init_and_start, 0xB0, 0x15
        CALL    bios_old_pad_get_buttons, 0xB0, 0x16
        CALL    bios_b0_1a, 0xB0, 0x1A
        CALL    bios_b0_exit, 0xB0, 0x38
        CALL    bios_chdir, 0xB0, 0x40
        CALL    bios_add_device, 0xB0, 0x47
        CALL    bios_remove_device, 0xB0, 0x48
        CALL    bios_print_installed_devices, 0xB0, 0x49
        CALL    bios_write_card_sector, 0xB0, 0x4E
        CALL    bios_read_card_sector, 0xB0, 0x4F
        CALL    bios_allow_new_card, 0xB0, 0x50
        CALL    bios_krom2_raw_add, 0xB0, 0x51
        CALL    bios_krom2_offset, 0xB0, 0x53
        CALL    bios_get_last_error, 0xB0, 0x54
        CALL    bios_get_last_file_error, 0xB0, 0x55
        CALL    bios_get_c0_table, 0xB0, 0x56
        CALL    bios_get_bu_callback_port, 0xB0, 0x58
        CALL    bios_testdevice, 0xB0, 0x59
        CALL    bios_get_card_status, 0xB0, 0x5C
        CALL    bios_wait_card_status, 0xB0, 0x5D
        CALL    bios_enqueue_timer_and_vblank_irqs, 0xC0, 0x00
        CALL    bios_enqueue_syscall_handler, 0xC0, 0x01
        CALL    bios_get_free_ecb_slot, 0xC0, 0x04
        CALL    bios_get_free_tcb_slot, 0xC0, 0x05
        CALL    bios_install_exception_handlers, 0xC0, 0x07
        CALL    bios_sys_init_memory, 0xC0, 0x08
        CALL    bios_sys_init_kernel_variables, 0xC0, 0x09
        CALL    bios_c0_0b, 0xC0, 0x0B
        CALL    bios_init_def_int, 0xC0, 0x0C
        CALL    bios_set_irq_auto_ack, 0xC0, 0x0D
        CALL    bios_c0_0e, 0xC0, 0x0E
        CALL    bios_install_devices, 0xC0, 0x12
        CALL    bios_flush_std_in_out, 0xC0, 0x13
        CALL    bios_tty_cdevinput, 0xC0, 0x15
        CALL    bios_tty_circgetc, 0xC0, 0x17
        CALL    bios_tty_circputc, 0xC0, 0x18
        CALL    bios_ioabort, 0xC0, 0x19
        CALL    bios_set_card_find_mode, 0xC0, 0x1A
        CALL    bios_kernel_redirect, 0xC0, 0x1B
        CALL    bios_adjust_a0_table, 0xC0, 0x1C
        CALL    bios_get_card_find_mode, 0xC0, 0x1D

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
