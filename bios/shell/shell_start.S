# The shell's entry at 0x80030000, called by the boot code as a subroutine
# with its return address in ROM: clears the shell's bss and runs it.
        .set noat
        .section .shell.start, "ax", @progbits
        .globl shell_entry
        .type shell_entry, @function
        .ent shell_entry
shell_entry:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        la      $t0, __shell_bss_start
        la      $t1, __shell_bss_end
1:      beq     $t0, $t1, 2f
        sw      $zero, 0($t0)
        addiu   $t0, $t0, 4
        b       1b
2:      la      $t0, shell_main
        jalr    $t0
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        jr      $ra
        .end shell_entry
        .size shell_entry, .-shell_entry
