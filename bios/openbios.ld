/* The 512 KB ROM at 0xBFC00000. Output sections are placed by their load
   (ROM) address; the kernel's RAM copy and the shell run at other
   addresses.
     0x00000  reset            0x00180  exception vector while BEV is set
     0x03A78  CdReadSector     0x0574C  TestEvent
     0x0A500  the shell, run at 0x80030000 (at most 0x13D44 bytes)
     0x1E4D4  the kernel's RAM copy, run at 0x500 (exactly 0x46A0 bytes)
     0x22B80  the rest of the kernel, the A0 table (copied to 0x200-0x4FF),
              then the kernel's initial data (copied to 0x5000) */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

SECTIONS {
  .rom_low 0xBFC00000 : AT(0xBFC00000) {
    KEEP(*(.text.reset))
    . = 0x180;
    KEEP(*(.text.bev))
    . = 0x3A78;
    KEEP(*(.text.cdread))
    . = 0x574C;
    KEEP(*(.text.testevent))
  }

  .shell 0x80030000 : AT(0xBFC0A500) {
    KEEP(*(.shell.start))
    *shell_*.o(.text .text.* .rodata .rodata.* .data .data.* .sdata .sdata.*)
    . = ALIGN(4);
  }
  .shell_bss (NOLOAD) : {
    __shell_bss_start = .;
    *shell_*.o(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    __shell_bss_end = .;
  }

  .kernel 0x00000500 : AT(0xBFC1E4D4) {
    KEEP(*(.kernel.text))
    KEEP(*(.kernel.c0tab))
    . = 0x49CC - 0x500;
    KEEP(*(.kernel.b0tab))
    . = 0x46A0;
  }

  .rom_high 0xBFC22B80 : AT(0xBFC22B80) {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  /* The A0 table lives in RAM below the kernel, where programs hook its
     entries (0x200 + 4 x number). */
  __a0tab_load = LOADADDR(.rom_high) + SIZEOF(.rom_high);
  .a0tab 0x00000200 : AT(__a0tab_load) {
    KEEP(*(.a0tab))
  }
  __kdata_load = __a0tab_load + SIZEOF(.a0tab);
  .kdata 0x00005000 : AT(__kdata_load) {
    __kdata_start = .;
    *(.data .data.* .sdata .sdata.*)
    . = ALIGN(4);
    __kdata_end = .;
  }
  .kbss (NOLOAD) : {
    __kbss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    __kbss_end = .;
  }

  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*) *(.gnu.attributes) *(.mdebug.*) *(.eh_frame*) }
}

ASSERT(SIZEOF(.shell) <= 0x13D44, "the shell is larger than its ROM window")
ASSERT(__shell_bss_end <= 0x80050000, "the shell's bss reaches past 0x80050000")
ASSERT(SIZEOF(.kernel) == 0x46A0, "the kernel's RAM copy must be 0x46A0 bytes")
ASSERT(__kbss_end <= 0x9000, "the kernel's variables reach the allocation pool at 0x9000")
ASSERT(__kdata_load + SIZEOF(.kdata) <= 0xBFC80000, "the ROM is larger than 512 KB")
ASSERT(k_cd_read_sector == 0xBFC03A78, "CdReadSector must be at 0xBFC03A78")
ASSERT(k_test_event == 0xBFC0574C, "TestEvent must be at 0xBFC0574C")
ASSERT(exc_entry == 0x500, "the exception entry must be at 0x500")
ASSERT(b0_dispatch == 0x2AA0, "the B0 dispatcher must be at 0x2AA0")
ASSERT(b0_table == 0x49CC, "the B0 table must be at 0x49CC")
ASSERT(a0_table == 0x200 && SIZEOF(.a0tab) == 0x300, "the A0 table must fill 0x200-0x4FF")
