# The program's own interrupt handler: the vertical blank sets
# g_vblank_flag and is acknowledged; the exception vector at 0x80000080
# leads here. wait_irq_install writes the vector and turns the vertical
# blank's interrupt on (I_MASK bit 0, SR IEc and IM2, BEV clear).
        .set noreorder
        .set noat
        .text
        .globl wait_irq_install
        .type wait_irq_install, @function
        .ent wait_irq_install
wait_irq_install:
        # The vector as a kernel writes it: lui k0, addiu k0, jr k0, nop.
        la      $t0, vblank_irq
        srl     $t1, $t0, 16
        andi    $t2, $t0, 0x8000
        srl     $t2, $t2, 15
        addu    $t1, $t1, $t2           # the high half carries the low half's sign
        lui     $t3, 0x3C1A             # lui k0, ...
        or      $t3, $t3, $t1
        andi    $t4, $t0, 0xFFFF
        lui     $t5, 0x275A             # addiu k0, k0, ...
        or      $t5, $t5, $t4
        lui     $t6, 0x8000
        sw      $t3, 0x80($t6)
        sw      $t5, 0x84($t6)
        li      $t7, 0x03400008         # jr k0
        sw      $t7, 0x88($t6)
        sw      $zero, 0x8C($t6)        # its delay slot
        lui     $t3, 0x1F80
        li      $t4, -2
        sw      $t4, 0x1070($t3)        # I_STAT: the vertical blank acknowledged
        li      $t4, 1
        sw      $t4, 0x1074($t3)        # I_MASK: the vertical blank only
        li      $t5, 0x00000401         # IEc and IM2
        mtc0    $t5, $12
        jr      $ra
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
