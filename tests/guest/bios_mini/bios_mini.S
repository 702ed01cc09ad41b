# A tiny ROM image at 0xBFC00000 for the BIOS translation: an entry that
# calls a second function and continues after the call.
        .set noreorder
        .set noat
        .text
        .globl bios_entry
        .type bios_entry, @function
        .ent bios_entry
bios_entry:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        li      $a0, 20
        jal     bios_double
        nop
        addiu   $v0, $v0, 2             # continuation: a row and a thunk of its own
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .end bios_entry
        .size bios_entry, .-bios_entry

        .globl bios_double
        .type bios_double, @function
        .ent bios_double
bios_double:
        jr      $ra
        addu    $v0, $a0, $a0
        .end bios_double
        .size bios_double, .-bios_double
