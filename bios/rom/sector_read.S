# A0:A5 CdReadSector(count, sector, buffer) at 0xBFC03A78: reads count
# 2048-byte sectors from logical block `sector` into buffer. It seeks, waits
# for the seek, starts the read and waits for it, polling the kernel's CD
# events; a disc failure is reported through A0:A1 ('D' and a code) and the
# result is -1, else the result is count.
#
# The runtime replaces this routine by a native one that makes the same
# calls with the same frame and registers, so every address below is fixed:
# the return points of the calls and the restart points (.org lines) are
# where the native routine enters and leaves.
#   frame: ra at sp+60, s0-s7 at sp+28..56, the buffer at sp+72, the BCD
#          position at sp+16 (after sp -= 64)
#   s0 count, s1 tries (99999) then 0xB0, s2 read retries (10), s3 0xA0,
#   s4 0x10000, s6 0xA0 between the seek and the read
        .set noreorder
        .set noat
        .section .text.cdread, "ax", @progbits
        .globl k_cd_read_sector
        .type k_cd_read_sector, @function
        .ent k_cd_read_sector
k_cd_read_sector:
        addiu   $sp, $sp, -64           # 3A78
        sw      $ra, 60($sp)
        jal     cd_lba_to_msf           # BCD position of a1 at sp+16; a0, a2 kept
        addiu   $a3, $sp, 16
        sw      $s0, 28($sp)            # 3A88
        sw      $s1, 32($sp)
        sw      $s2, 36($sp)
        sw      $s3, 40($sp)
        sw      $s4, 44($sp)
        sw      $s5, 48($sp)
        sw      $s6, 52($sp)
        sw      $s7, 56($sp)
        sw      $a2, 72($sp)
        move    $s0, $a0
        addiu   $s3, $zero, 0xA0
        lui     $s4, 1
        addiu   $s2, $zero, 10
        b       seek_new                # 3ABC
        nop

ret_fail:
        addiu   $v0, $zero, -1          # 3AC4
ret:
        lw      $ra, 60($sp)            # 3AC8
        lw      $s0, 28($sp)
        lw      $s1, 32($sp)
        lw      $s2, 36($sp)
        lw      $s3, 40($sp)
        lw      $s4, 44($sp)
        lw      $s5, 48($sp)
        lw      $s6, 52($sp)
        lw      $s7, 56($sp)
        jr      $ra
        addiu   $sp, $sp, 64

        .org    0x3B68 - 0x3A78
seek_new:
        ori     $s1, $s4, 0x869F        # 3B68: 99999 tries
        addiu   $a0, $sp, 16
seek_call:
        jalr    $s3                     # 3B70: A0:78 seek
        addiu   $t1, $zero, 0x78
        beqz    $v0, seek_retry         # 3B78: seek started?
        addiu   $s1, $s1, -1
        addiu   $s1, $zero, 0xB0
        move    $s5, $zero
        move    $s6, $zero
        nop
seek_wait:
        lw      $a0, 0x4BE0($zero)      # 3B90: TestEvent(completion)
        jalr    $s1
        addiu   $t1, $zero, 0x0B
        beqz    $v0, seek_test_error    # 3B9C: seek done?
        nop
        ori     $s1, $s4, 0x869F
        addiu   $s6, $zero, 0xA0
read_again:
        addiu   $t1, $zero, 0x7E        # 3BAC
        nop
read_call:
        move    $a0, $s0                # 3BB4: A0:7E read (count, buffer, 0x80)
        lw      $a1, 72($sp)
        jalr    $s6
        addiu   $a2, $zero, 0x80
        beqz    $v0, read_retry         # 3BC4: read started?
        addiu   $s1, $s1, -1
        addiu   $s1, $zero, 0xB0
        move    $s6, $zero
        move    $s7, $zero
        nop
read_wait:
        lw      $a0, 0x4BE0($zero)      # 3BDC: TestEvent(completion)
        jalr    $s1
        addiu   $t1, $zero, 0x0B
        bnez    $v0, read_done          # 3BE8: read done?
        lw      $a0, 0x4BD4($zero)
        nop
        jalr    $s1                     # TestEvent(error)
        addiu   $t1, $zero, 0x0B
        bnez    $v0, read_error         # 3BFC
        lw      $a0, 0x4BD8($zero)
        nop
        jalr    $s1                     # TestEvent(third: the read stopped)
        addiu   $t1, $zero, 0x0B
        beqz    $v0, read_wait          # 3C10: nothing yet: poll again
        addiu   $a1, $zero, 0x17
        b       report_fail
        nop
seek_retry:
        bnez    $s1, seek_call          # 3C20
        addiu   $a0, $sp, 16
        addiu   $a0, $zero, 0x44
        addiu   $a1, $zero, 0x0B
        jalr    $s3                     # A0:A1 'D' 0x0B: the seek never started
        addiu   $t1, $zero, 0xA1
        b       ret_fail                # 3C38
        nop

        .org    0x3C64 - 0x3A78
seek_test_error:
        lw      $a0, 0x4BD4($zero)      # 3C64
        nop
        nop
        jalr    $s1                     # 3C70: TestEvent(error)
        addiu   $t1, $zero, 0x0B
        beqz    $v0, seek_wait          # 3C78: no error: poll again
        addiu   $a1, $zero, 0x0C
report_fail:
        addiu   $a0, $zero, 0x44        # 3C80
        nop
        jalr    $s3                     # 3C88: A0:A1 'D' and a1
        addiu   $t1, $zero, 0xA1
        b       ret_fail                # 3C90
        nop
read_retry:
        bnez    $s1, read_again         # 3C98
        nop
        addiu   $a0, $zero, 0x44
        addiu   $a1, $zero, 0x0C
        jalr    $s3                     # 3CA8: A0:A1 'D' 0x0C: the read never started
        addiu   $t1, $zero, 0xA1
        b       ret_fail                # 3CB0
        nop
read_error:
        addiu   $s2, $s2, -1            # 3CB8
        addiu   $a0, $zero, 0x44
        addiu   $a1, $zero, 0x16
        nop
        jalr    $s3                     # 3CC8: A0:A1 'D' 0x16: a read error
        addiu   $t1, $zero, 0xA1
        bnez    $s2, seek_new           # 3CD0: retries left: seek again
        addiu   $a1, $zero, 0x0C
        addiu   $a0, $zero, 0x44
        jalr    $s3                     # 3CDC: A0:A1 'D' 0x0C: out of retries
        addiu   $t1, $zero, 0xA1
        b       ret_fail                # 3CE4
        nop
read_done:
        b       ret                     # 3CEC
        move    $v0, $s0
        .end k_cd_read_sector
        .size k_cd_read_sector, .-k_cd_read_sector
