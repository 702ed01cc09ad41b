# The kernel's RAM copy (0x500-0x4B9F, from ROM offset 0x1E4D4): the
# exception entry and return, the dispatchers of the three call tables and
# the code slots the kernel rewrites at run time. The tables themselves are
# in tables.c; the B0 table starts at 0x49CC, the A0 table lies below the
# copy at 0x200.
#
# Fixed here: the B0 dispatcher at 0x2AA0 (its eight words are checked word
# for word) and the three slots [0x27B4,0x27E4), [0x281C,0x282C) and
# [0x357C,0x358C), each followed by a function at its end.
        .set noreorder
        .set noat
        .section .kernel.text, "ax", @progbits

#define TCB_REG(n) (0x08 + 4 * (n))
#define ORG(a) .org (a) - 0x500

# ---- 0x500: exception entry ----
# The interrupted context goes into the current TCB; the C dispatcher runs
# on the exception stack; the return restores the current TCB, which a
# thread switch may have changed, and jumps to its resume PC.
        .globl exc_entry
        .type exc_entry, @function
        .ent exc_entry
exc_entry:
        lw      $k0, 0x108($zero)       # PCB
        nop
        lw      $k0, 0($k0)             # current TCB
        nop
        sw      $1, TCB_REG(1)($k0)
        sw      $2, TCB_REG(2)($k0)
        sw      $3, TCB_REG(3)($k0)
        sw      $4, TCB_REG(4)($k0)
        sw      $5, TCB_REG(5)($k0)
        sw      $6, TCB_REG(6)($k0)
        sw      $7, TCB_REG(7)($k0)
        sw      $8, TCB_REG(8)($k0)
        sw      $9, TCB_REG(9)($k0)
        sw      $10, TCB_REG(10)($k0)
        sw      $11, TCB_REG(11)($k0)
        sw      $12, TCB_REG(12)($k0)
        sw      $13, TCB_REG(13)($k0)
        sw      $14, TCB_REG(14)($k0)
        sw      $15, TCB_REG(15)($k0)
        sw      $16, TCB_REG(16)($k0)
        sw      $17, TCB_REG(17)($k0)
        sw      $18, TCB_REG(18)($k0)
        sw      $19, TCB_REG(19)($k0)
        sw      $20, TCB_REG(20)($k0)
        sw      $21, TCB_REG(21)($k0)
        sw      $22, TCB_REG(22)($k0)
        sw      $23, TCB_REG(23)($k0)
        sw      $24, TCB_REG(24)($k0)
        sw      $25, TCB_REG(25)($k0)
        sw      $27, TCB_REG(27)($k0)
        sw      $28, TCB_REG(28)($k0)
        sw      $29, TCB_REG(29)($k0)
        sw      $30, TCB_REG(30)($k0)
        sw      $31, TCB_REG(31)($k0)
        mfhi    $t0
        mflo    $t1
        sw      $t0, 0x8C($k0)
        sw      $t1, 0x90($k0)
        mfc0    $t0, $12
        mfc0    $t1, $13
        mfc0    $t2, $14
        sw      $t0, 0x94($k0)
        sw      $t1, 0x98($k0)
        sw      $t2, 0x88($k0)
        li      $sp, 0x0000EFF0         # K_EXC_STACK
        move    $a0, $k0
        la      $t0, k_exc_dispatch     # in ROM
        jalr    $t0
        nop
        .end exc_entry
        .size exc_entry, .-exc_entry

# B0:17 ReturnFromException, and the end of every exception.
        .globl k_return_from_exception
        .type k_return_from_exception, @function
        .ent k_return_from_exception
k_return_from_exception:
        lw      $k0, 0x108($zero)
        nop
        lw      $k0, 0($k0)
        nop
        lw      $t0, 0x8C($k0)
        lw      $t1, 0x90($k0)
        mthi    $t0
        mtlo    $t1
        lw      $t0, 0x94($k0)
        nop
        mtc0    $t0, $12                # the pushed form: interrupts stay off until the RFE
        lw      $1, TCB_REG(1)($k0)
        lw      $2, TCB_REG(2)($k0)
        lw      $3, TCB_REG(3)($k0)
        lw      $4, TCB_REG(4)($k0)
        lw      $5, TCB_REG(5)($k0)
        lw      $6, TCB_REG(6)($k0)
        lw      $7, TCB_REG(7)($k0)
        lw      $8, TCB_REG(8)($k0)
        lw      $9, TCB_REG(9)($k0)
        lw      $10, TCB_REG(10)($k0)
        lw      $11, TCB_REG(11)($k0)
        lw      $12, TCB_REG(12)($k0)
        lw      $13, TCB_REG(13)($k0)
        lw      $14, TCB_REG(14)($k0)
        lw      $15, TCB_REG(15)($k0)
        lw      $16, TCB_REG(16)($k0)
        lw      $17, TCB_REG(17)($k0)
        lw      $18, TCB_REG(18)($k0)
        lw      $19, TCB_REG(19)($k0)
        lw      $20, TCB_REG(20)($k0)
        lw      $21, TCB_REG(21)($k0)
        lw      $22, TCB_REG(22)($k0)
        lw      $23, TCB_REG(23)($k0)
        lw      $24, TCB_REG(24)($k0)
        lw      $25, TCB_REG(25)($k0)
        lw      $27, TCB_REG(27)($k0)
        lw      $28, TCB_REG(28)($k0)
        lw      $29, TCB_REG(29)($k0)
        lw      $30, TCB_REG(30)($k0)
        lw      $31, TCB_REG(31)($k0)
        lw      $k0, 0x88($k0)          # resume PC
        nop
        jr      $k0
        rfe
        .end k_return_from_exception
        .size k_return_from_exception, .-k_return_from_exception

# ---- The A0 and C0 dispatchers: t1 = function number; t0 = the vector
# for the reporter of the entries without a function. ----
        .macro  DISPATCHER name, table, count, vector
        .globl \name
        .type \name, @function
        .ent \name
\name:
        sltiu   $t2, $t1, \count
        beqz    $t2, 1f
        sll     $t2, $t1, 2
        lui     $t0, %hi(\table)
        addiu   $t0, $t0, %lo(\table)
        addu    $t2, $t2, $t0
        lw      $t2, 0($t2)
        addiu   $t0, $zero, \vector
        jr      $t2
        nop
1:      la      $t2, k_no_function
        jr      $t2
        addiu   $t0, $zero, \vector
        .end \name
        .size \name, .-\name
        .endm

        DISPATCHER a0_dispatch, a0_table, 0xC0, 0xA0
        DISPATCHER c0_dispatch, c0_table, 0x1E, 0xC0

# ---- [0x27B4, 0x27E4): the root counters' acknowledge, one group of four
# words per counter 0-2. The third word is the store to I_STAT while the
# kernel acknowledges that counter (ChangeClearRCnt(n, 1), the default) and
# a NOP after ChangeClearRCnt(n, 0). Called as a function at 0x27B4 + 16n;
# the groups end in k_rcnt_ack_done. ----
        ORG(0x27B4)
        .globl k_rcnt_ack_slots
k_rcnt_ack_slots:
        lui     $t0, 0x1F80
        addiu   $t1, $zero, ~0x10
        sw      $t1, 0x1070($t0)
        j       k_rcnt_ack_done
        lui     $t0, 0x1F80             # the next group's first word, harmless here
        addiu   $t1, $zero, ~0x20
        sw      $t1, 0x1070($t0)
        j       k_rcnt_ack_done
        lui     $t0, 0x1F80
        addiu   $t1, $zero, ~0x40
        sw      $t1, 0x1070($t0)
        nop
        .globl k_rcnt_ack_done
        .type k_rcnt_ack_done, @function
        .ent k_rcnt_ack_done
k_rcnt_ack_done:                        # 0x27E4
        jr      $ra
        nop
        .end k_rcnt_ack_done
        .size k_rcnt_ack_done, .-k_rcnt_ack_done

# ---- [0x281C, 0x282C): the vertical blank's acknowledge by the root
# counter handler (ChangeClearRCnt(3, flag)). ----
        ORG(0x281C)
        .globl k_vblank_ack_slot
k_vblank_ack_slot:
        lui     $t0, 0x1F80
        addiu   $t1, $zero, ~0x01
        sw      $t1, 0x1070($t0)
        nop
        .globl k_vblank_ack_done
        .type k_vblank_ack_done, @function
        .ent k_vblank_ack_done
k_vblank_ack_done:                      # 0x282C
        jr      $ra
        nop
        .end k_vblank_ack_done
        .size k_vblank_ack_done, .-k_vblank_ack_done

# ---- 0x2AA0: the B0 dispatcher (eight fixed words). ----
        ORG(0x2AA0)
        .globl b0_dispatch
        .type b0_dispatch, @function
        .ent b0_dispatch
b0_dispatch:
        lui     $t0, 0
        addiu   $t0, $t0, 0x49CC
        sll     $t2, $t1, 2
        add     $t2, $t2, $t0
        lw      $t2, 0($t2)
        addiu   $t0, $zero, 0xB0
        jr      $t2
        nop
        .end b0_dispatch
        .size b0_dispatch, .-b0_dispatch

# ---- [0x357C, 0x358C): the vertical blank's acknowledge by the pad
# handler (ChangeClearPad(flag)). ----
        ORG(0x357C)
        .globl k_pad_ack_slot
k_pad_ack_slot:
        lui     $t0, 0x1F80
        addiu   $t1, $zero, ~0x01
        sw      $t1, 0x1070($t0)
        nop
        .globl k_pad_ack_done
        .type k_pad_ack_done, @function
        .ent k_pad_ack_done
k_pad_ack_done:                         # 0x358C
        jr      $ra
        nop
        .end k_pad_ack_done
        .size k_pad_ack_done, .-k_pad_ack_done
