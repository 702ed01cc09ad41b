# Encodings no assembler writes, run as the R3000A decodes them: REGIMM
# with every rt (bit 0 of rt the condition, only rt 16 and 17 link), COP0
# operations with function 0x10 and any other bits (RFE), CFC0 and CTC0
# (COP0 has no control registers: nothing moves), and COP0 operations of
# the TLB this CPU lacks (nothing happens). The words are written out with
# .word; their fields are laid out in the comments.
        .set noreorder
        .set noat
        .text

# The target of the linking forms: marks "taken" in t1 and returns.
        .type linked, @function
        .ent linked
linked: jr      $ra
        ori     $t1, $t1, 1
        .end linked
        .size linked, .-linked

# REGIMM rt with t0 = val; one result word at off(s0): bit 0 set when the
# branch fell through, bit 1 when ra was written. The branch skips one
# instruction (offset 2).
        .macro  regimm_plain rt, val, off
        li      $t0, \val
        move    $ra, $zero
        li      $t1, 0
        .word   0x04000002 | (8 << 21) | (\rt << 16)    # REGIMM rs=t0 rt=\rt, +2
        nop
        ori     $t1, $t1, 1
        sltu    $t2, $zero, $ra
        sll     $t2, $t2, 1
        or      $t1, $t1, $t2
        sw      $t1, \off($s0)
        .endm

# A linking REGIMM rt to `linked`; bit 0 set when it was taken, bit 1 when
# ra holds the address after the delay slot.
        .macro  regimm_link rt, val, off
        li      $t0, \val
        move    $ra, $zero
        li      $t1, 0
        .word   0x04000000 | (8 << 21) | (\rt << 16) | (((linked - (. + 4)) >> 2) & 0xFFFF)
        nop
9:      la      $t2, 9b
        subu    $t2, $ra, $t2
        sltiu   $t2, $t2, 1
        sll     $t2, $t2, 1
        or      $t1, $t1, $t2
        sw      $t1, \off($s0)
        .endm

        .globl main
        .type main, @function
        .ent main
main:
        move    $s7, $ra
        lui     $s0, 0x8018
        addiu   $s0, $s0, 0x10
        regimm_plain 0x02, -1, 0        # BLTZ: taken
        regimm_plain 0x02, 0, 4
        regimm_plain 0x03, -1, 8        # BGEZ
        regimm_plain 0x03, 0, 12
        regimm_plain 0x12, -1, 16       # BLTZ, no link
        regimm_plain 0x12, 0, 20
        regimm_plain 0x13, -1, 24       # BGEZ, no link
        regimm_plain 0x13, 0, 28
        regimm_plain 0x1E, -1, 32
        regimm_plain 0x1E, 0, 36
        regimm_plain 0x1F, -1, 40
        regimm_plain 0x1F, 0, 44
        regimm_link 0x10, -1, 48        # BLTZAL
        regimm_link 0x10, 0, 52
        regimm_link 0x11, -1, 56        # BGEZAL
        regimm_link 0x11, 0, 60

        mfc0    $s6, $12                # SR, put back at the end
        nop
        # RFE with rs 31: IEo IEp -> IEp IEc (0x14 -> 0x15).
        li      $t0, 0x14
        mtc0    $t0, $12
        nop
        .word   0x43E00010              # COP0 CO rs=31 funct=0x10
        mfc0    $t1, $12
        nop
        sw      $t1, 64($s0)
        # RFE with bits 24..6 set: 0x30 -> 0x3C.
        li      $t0, 0x30
        mtc0    $t0, $12
        nop
        .word   0x42ABCD50              # COP0 CO bits 24..6 = 0x2AF35, funct=0x10
        mfc0    $t1, $12
        nop
        sw      $t1, 68($s0)
        # CTC0 t0, $12 with BEV: SR stays 0.
        mtc0    $zero, $12
        li      $t0, 0x00400000
        .word   0x40C86000              # COP0 rs=6 (CT) rt=t0 rd=12
        nop
        mfc0    $t1, $12
        nop
        sw      $t1, 72($s0)
        # CFC0 t2, $14: t2 keeps its value.
        li      $t2, 0x5A5A5A5A
        .word   0x404A7000              # COP0 rs=2 (CF) rt=t2 rd=14
        nop
        nop
        sw      $t2, 76($s0)
        # MTC0 to CAUSE with SR 0 (no interrupt can be taken): only the two
        # software-interrupt bits take the value; the rest (bit 10, the
        # pending hardware interrupt, aside) reads as before.
        mfc0    $t3, $13
        li      $t0, -1
        mtc0    $t0, $13
        nop
        mfc0    $t1, $13
        nop
        ori     $t4, $t3, 0x300
        xor     $t1, $t1, $t4
        li      $t5, 0xFFFFFBFF
        and     $t1, $t1, $t5
        sw      $t1, 80($s0)
        mtc0    $zero, $13
        nop
        mfc0    $t1, $13
        nop
        li      $t4, 0xFFFFFCFF
        and     $t4, $t3, $t4
        xor     $t1, $t1, $t4
        and     $t1, $t1, $t5
        sw      $t1, 84($s0)
        # TLBR and TLBP: nothing happens.
        .word   0x42000001
        .word   0x42000008
        mtc0    $s6, $12
        nop
        move    $ra, $s7
        jr      $ra
        li      $v0, 22
        .end main
        .size main, .-main
