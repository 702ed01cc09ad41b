# Reset entry of the test ROM at 0xBFC00000: a stack at the top of RAM, .bss
# cleared, main called; when main returns the ROM returns to PC 0 (ra is 0
# at reset), which ends the scheduler's run.
        .set noreorder
        .section .text.start, "ax", @progbits
        .globl _start
        .type _start, @function
        .ent _start
_start:
        lui     $sp, 0x801F
        ori     $sp, $sp, 0xFF00
        move    $s0, $ra
        la      $t0, __bss_start
        la      $t1, __bss_end
1:      beq     $t0, $t1, 2f
        nop
        sw      $zero, 0($t0)
        b       1b
        addiu   $t0, $t0, 4
2:      jal     main
        nop
        move    $ra, $s0
        jr      $ra
        nop
        .end _start
        .size _start, .-_start
