/* The test ROM: one load segment at the ROM's address. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(bios_entry)
PHDRS { rom PT_LOAD FLAGS(5); }
SECTIONS {
  . = 0xBFC00000;
  .text : { *(.text .text.*) } :rom
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*) *(.gnu.attributes) *(.mdebug.*) *(.data .bss) }
}
