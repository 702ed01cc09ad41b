# Root counter 0 on the system clock with its interrupt at the target,
# once: the target first far away, then moved close by the program's last
# device access, after which a loop runs that touches no device. Its
# interrupt must come when the count reaches the new target, not when the
# devices would next have been served for the old one.
#
# timer_target_run(a0 = target): installs the program's own handler at the
# exception vector, runs the loop and returns when the interrupt ended it
# (or after 0x100000 passes). Results (GUEST_RESULTS words): 0 counter 0's
# count as the handler read it first thing, 1 the loop's passes when the
# interrupt came, 2 interrupts taken.
        .set noreorder
        .set noat
        .text
        .globl timer_target_run
        .type timer_target_run, @function
        .ent timer_target_run
timer_target_run:
        move    $t7, $ra
        move    $t6, $a0
        la      $a0, timer_irq
        jal     guest_vector_install
        nop
        lui     $t3, 0x1F80
        li      $t4, -0x11
        sw      $t4, 0x1070($t3)        # I_STAT: counter 0's line acknowledged
        li      $t4, 0x10
        sw      $t4, 0x1074($t3)        # I_MASK: counter 0 only
        li      $t5, 0x00000401         # IEc and IM2
        mtc0    $t5, $12
        li      $t4, 0xFFFF
        sh      $t4, 0x1108($t3)        # target: as far as it goes
        li      $t4, 0x0010             # interrupt at target, once, system clock
        sh      $t4, 0x1104($t3)        # (the mode write starts the count at 0)
        sh      $t6, 0x1108($t3)        # the target moved close: the last access
        lui     $t9, 0x10               # passes at most
        move    $t8, $zero
1:      addiu   $t9, $t9, -1
        bnez    $t9, 1b
        addiu   $t8, $t8, 1
        mtc0    $zero, $12
        sw      $zero, 0x1074($t3)
        jr      $t7
        nop
        .end timer_target_run
        .size timer_target_run, .-timer_target_run

        .globl timer_irq
        .type timer_irq, @function
        .ent timer_irq
timer_irq:
        lui     $k0, 0x1F80
        lhu     $k1, 0x1100($k0)        # counter 0's count
        lui     $k0, 0x8018
        sw      $k1, 0x10($k0)
        sw      $t8, 0x14($k0)
        lw      $k1, 0x18($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, 0x18($k0)
        lui     $k0, 0x1F80
        li      $k1, -0x11
        sw      $k1, 0x1070($k0)        # acknowledged
        li      $t9, 1                  # the loop ends after this pass
        mfc0    $k0, $14                # EPC
        nop
        jr      $k0
        rfe
        .end timer_irq
        .size timer_irq, .-timer_irq
