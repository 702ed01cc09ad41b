# Start-up of our guest test programs. The host runner calls _start as a
# function (ra = its return address, sp = a stack); _start clears .bss,
# runs the constructors, calls main, stores main's result at
# GUEST_RESULT_ADDR and returns to the caller.
        .set noreorder
        .section .text.start, "ax", @progbits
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
2:      la      $s0, __init_array_start
3:      la      $t1, __init_array_end
        beq     $s0, $t1, 4f
        nop
        lw      $t2, 0($s0)
        nop                             # load delay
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
