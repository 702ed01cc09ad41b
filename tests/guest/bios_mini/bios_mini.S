# A tiny ROM image at 0xBFC00000 for the BIOS translation: an entry that
# calls a second function and continues after the call, and a function
# with load delay slots.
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

# The load delay slot in ROM code, at a fixed address: a0 points to a RAM
# word that holds 0x1234.
        .org    0x100
        .globl bios_load_pair
        .type bios_load_pair, @function
        .ent bios_load_pair
bios_load_pair:
        li      $t0, 0x55
        lw      $t0, 0($a0)
        addu    $v0, $t0, $zero         # the slot still sees the old t0
        addu    $v1, $t0, $zero         # the new t0
        lw      $t1, 0($a0)
        addiu   $t1, $zero, 7           # the slot writes t1; the load lands after it
        li      $t2, 0x1234
        lw      $t2, 0($a0)             # leaves t2 as it was,
        addiu   $t2, $zero, 9           # so this write stands
        jr      $ra
        nop
        .end bios_load_pair
        .size bios_load_pair, .-bios_load_pair

# Register saves and restores off one base register (a0 here), which the
# BIOS translation makes as one run under one test of its span: four
# stores, then three loads of what they stored. v0 = s0 + s1 + s2,
# t3 = s0 + s1.
        .org    0x200
        .globl bios_frame
        .type bios_frame, @function
        .ent bios_frame
bios_frame:
        ori     $s0, $zero, 0x1111
        ori     $s1, $zero, 0x2222
        ori     $s2, $zero, 0x3333
        sw      $ra, 12($a0)            # BFC0020C: the run's first access
        sw      $s0, 0($a0)
        addu    $t3, $s0, $s1           # a register operation inside the run
        sw      $s1, 4($a0)
        sw      $s2, 8($a0)             # BFC0021C: its last store
        lw      $t0, 8($a0)
        lw      $t1, 4($a0)
        lw      $t2, 0($a0)
        nop
        addu    $v0, $t0, $t1
        jr      $ra
        addu    $v0, $v0, $t2
        .end bios_frame
        .size bios_frame, .-bios_frame

# A walk over a table of 16-byte entries (the BIOS's event table walk):
# a0 = the first entry, a1 = how many, a2 = the tag to find. An entry is
# its value, its tag and two words the walk writes for a matching entry
# (its index and how many matched so far). v0 = how many matched, v1 =
# the sum of the other entries' values, t4 their exclusive or and t5 the
# sum of their tags (t4 and t5 start from the caller's). The matching
# path goes back into the walk and makes a shorter
# loop with the return inside; the walk itself is the loop of the BIOS
# translation's pass, whose loads each have a free delay slot.
        .org    0x300
        .globl bios_walk
        .type bios_walk, @function
        .ent bios_walk
bios_walk:
        move    $v0, $zero
        move    $v1, $zero
        move    $t0, $zero
walk_top:
        lw      $t1, 4($a0)             # BFC0030C: the tag
        nop
        beq     $t1, $a2, walk_hit
        nop
        lw      $t3, 0($a0)             # BFC0031C: the value
        nop
        addu    $v1, $v1, $t3
        xor     $t4, $t4, $t3
        addu    $t5, $t5, $t1
walk_next:
        addiu   $t0, $t0, 1
        slt     $t2, $t0, $a1
        bne     $t2, $zero, walk_top
        addiu   $a0, $a0, 16
        jr      $ra
        nop
walk_hit:                               # three stores off a0: a run
        addiu   $v0, $v0, 1
        sw      $t0, 8($a0)
        sw      $v0, 12($a0)
        sw      $t1, 4($a0)
        j       walk_next
        nop
        .end bios_walk
        .size bios_walk, .-bios_walk

# A loop over the bits 0-7 of a0 that calls bios_bump for each set bit
# k, which adds one to the word a1 + 4k: v0 = the calls made. The
# translation's pass of the loop leaves for the call's block.
        .org    0x400
        .globl bios_scan
        .type bios_scan, @function
        .ent bios_scan
bios_scan:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        move    $s0, $zero
        move    $s1, $zero
        li      $s2, 1
scan_top:
        sllv    $t0, $s2, $s0
        and     $t1, $t0, $a0
        beq     $t1, $zero, scan_next
        addiu   $s0, $s0, 1
        jal     bios_bump               # BFC00424
        addiu   $s1, $s1, 1
scan_next:
        slti    $t2, $s0, 8
        bne     $t2, $zero, scan_top
        nop
        move    $v0, $s1
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
        .end bios_scan
        .size bios_scan, .-bios_scan

        .globl bios_bump
        .type bios_bump, @function
        .ent bios_bump
bios_bump:
        sll     $t3, $s0, 2
        addu    $t3, $t3, $a1
        lw      $t4, -4($t3)
        nop
        addiu   $t4, $t4, 1
        jr      $ra
        sw      $t4, -4($t3)
        .end bios_bump
        .size bios_bump, .-bios_bump
