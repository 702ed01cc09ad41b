# The frame-counter query some games poll while they wait for the disc, in
# the shape the runtime's vsync-query acceleration stands for (a0 = -1),
# and a call site whose return address is listed as an event-horizon site.
# The data words sit at 0x80090100: the GPUSTAT pointer, the timer 1
# pointer, the cached timer value and the frame counter.
        .set noreorder
        .text
        .globl vsync_query
        .type vsync_query, @function
        .ent vsync_query
        .align 4
vsync_query:
        lui     $v0, 0x8009
        lw      $v0, 0x100($v0)         # GPUSTAT pointer
        lui     $v1, 0x8009
        lw      $v1, 0x104($v1)         # timer 1 pointer
        addiu   $sp, $sp, -32
        sw      $ra, 24($sp)
        sw      $s1, 20($sp)
        sw      $s0, 16($sp)
        lw      $s0, 0($v0)             # GPUSTAT
        lw      $v0, 0($v1)             # timer 1 counter
        lui     $v1, 0x8009
        lw      $v1, 0x108($v1)         # cached timer value
        nop
        subu    $v0, $v0, $v1
        bne     $zero, $zero, 1f        # never taken
        andi    $s1, $v0, 0xFFFF
1:      lui     $v0, 0x8009             # +0x40
        lw      $v0, 0x10C($v0)         # frame counter
        bltz    $a0, 9f                 # +0x48: the query form
        nop
        addu    $v0, $v0, $a0           # +0x50: any other form adds a0
        b       9f
        nop
        .skip   0x130 - 0x5C
9:      lw      $ra, 24($sp)            # +0x130
        lw      $s1, 20($sp)
        lw      $s0, 16($sp)
        addiu   $sp, $sp, 32
        jr      $ra                     # +0x140
        nop
        .end vsync_query

# vq_call(mode, v1_out): the query with v1 kept. Its call's return address
# (vq_call + 20) is the runner's event-horizon site.
        .globl vq_call
        .type vq_call, @function
        .ent vq_call
vq_call:
        addiu   $sp, $sp, -24
        sw      $ra, 16($sp)
        sw      $a1, 20($sp)
        jal     vsync_query
        nop
        lw      $a1, 20($sp)
        nop
        sw      $v1, 0($a1)
        lw      $ra, 16($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24
        .end vq_call
