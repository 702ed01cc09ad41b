/* The test ROM: code and constants at the ROM's address, .bss in RAM. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
PHDRS { rom PT_LOAD FLAGS(5); }
SECTIONS {
  . = 0xBFC00000;
  .text : { KEEP(*(.text.start)) *(.text .text.*) } :rom
  .rodata : { *(.rodata .rodata.*) } :rom
  .data : { *(.data .data.* .sdata .sdata.*) } :rom
  ASSERT(SIZEOF(.data) == 0, "the ROM has no writable data: use .bss")
  .bss 0x80100000 (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } :NONE
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*) *(.gnu.attributes) *(.mdebug.*) *(.eh_frame*) }
}
