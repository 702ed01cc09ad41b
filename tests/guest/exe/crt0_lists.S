# Start-up of an executable laid out as an SDK lays its own out: the
# constructor and destructor lists first, at the load address (0x20 bytes
# of data), then the code. _start clears .bss, calls the constructors of
# the list, calls main, stores main's result at GUEST_RESULT_ADDR and
# returns to the caller.
        .set noreorder
        .section .text.start, "ax", @progbits
        .globl __ctor_list
        .type __ctor_list, @object
__ctor_list:
        .word   -1, lists_ctor_a, lists_ctor_b, 0
        .size __ctor_list, .-__ctor_list
        .globl __dtor_list
        .type __dtor_list, @object
__dtor_list:
        .word   -1, 0, 0, 0
        .size __dtor_list, .-__dtor_list

        .globl _start
        .type _start, @function
        .ent _start
_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        la      $gp, _gp
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      la      $s0, __ctor_list + 4
3:      lw      $t2, 0($s0)
        nop                             # load delay
        beq     $t2, $zero, 4f
        nop
        jalr    $t2
        addiu   $s0, $s0, 4
        b       3b
        nop
4:      jal     main
        nop
        lui     $t0, 0x8018
        sw      $v0, 0($t0)
        lw      $s0, 16($sp)
        lw      $ra, 20($sp)
        nop                             # load delay
        jr      $ra
        addiu   $sp, $sp, 24
        .end _start
        .size _start, .-_start
