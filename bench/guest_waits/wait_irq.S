# The program's own interrupt handler: the vertical blank sets
# g_vblank_flag and is acknowledged; the exception vector at 0x80000080
# leads here. wait_irq_install writes the vector (guest_vector_install,
# tests/guest/common/guest_vector.S) and turns the vertical blank's
# interrupt on (I_MASK bit 0, SR IEc and IM2, BEV clear).
        .set noreorder
        .set noat
        .text
        .globl wait_irq_install
        .type wait_irq_install, @function
        .ent wait_irq_install
wait_irq_install:
        move    $t9, $ra
        la      $a0, vblank_irq
        jal     guest_vector_install
        nop
        lui     $t3, 0x1F80
        li      $t4, -2
        sw      $t4, 0x1070($t3)        # I_STAT: the vertical blank acknowledged
        li      $t4, 1
        sw      $t4, 0x1074($t3)        # I_MASK: the vertical blank only
        li      $t5, 0x00000401         # IEc and IM2
        mtc0    $t5, $12
        jr      $t9
        nop
        .end wait_irq_install
        .size wait_irq_install, .-wait_irq_install

        .globl vblank_irq
        .type vblank_irq, @function
        .ent vblank_irq
vblank_irq:
        lui     $k0, 0x1F80
        lw      $k1, 0x1070($k0)
        nop
        andi    $k1, $k1, 1
        beq     $k1, $zero, 1f
        li      $k1, -2
        sw      $k1, 0x1070($k0)        # acknowledged
        lui     $k0, %hi(g_vblank_flag)
        li      $k1, 1
        sw      $k1, %lo(g_vblank_flag)($k0)
1:      mfc0    $k0, $14                # EPC
        nop
        jr      $k0
        rfe
        .end vblank_irq
        .size vblank_irq, .-vblank_irq
