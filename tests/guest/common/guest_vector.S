# guest_vector_install(a0 = handler): writes the exception vector at
# 0x80000080 as a kernel writes it (lui k0, addiu k0, jr k0, nop), leading
# to the program's own handler. Uses t0-t2 only, so that its callers keep
# their return address and loop registers in the others.
        .set noreorder
        .set noat
        .text
        .globl guest_vector_install
        .type guest_vector_install, @function
        .ent guest_vector_install
guest_vector_install:
        srl     $t0, $a0, 16
        andi    $t1, $a0, 0x8000
        srl     $t1, $t1, 15
        addu    $t0, $t0, $t1           # the high half carries the low half's sign
        lui     $t1, 0x3C1A             # lui k0, ...
        or      $t1, $t1, $t0
        lui     $t2, 0x8000
        sw      $t1, 0x80($t2)
        andi    $t0, $a0, 0xFFFF
        lui     $t1, 0x275A             # addiu k0, k0, ...
        or      $t1, $t1, $t0
        sw      $t1, 0x84($t2)
        li      $t1, 0x03400008         # jr k0
        sw      $t1, 0x88($t2)
        jr      $ra
        sw      $zero, 0x8C($t2)        # its delay slot
        .end guest_vector_install
        .size guest_vector_install, .-guest_vector_install
