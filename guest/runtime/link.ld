/* Guest modules: everything in one loadable segment from __tessara_base (0 for a relocatable
   module, the fixed address for an executable), without the ELF headers in it. Import stubs are
   sorted by library and name so each library's stubs form one table; the import records stay
   out of the image. Gaps in code are filled with zero words (nop), not lld's trap words, which
   the PSP does not have. */
ENTRY(module_start)
PHDRS { image PT_LOAD; }
SECTIONS
{
  . = __tessara_base;
  .text : {
    *(.text.module_start)
    *(.text .text.*)
  } :image =0
  .sceStub.text : { *(SORT_BY_NAME(.sceStub.text.*)) } :image =0
  .rodata : { *(.rodata .rodata.*) } :image
  .data : { *(.data .data.*) *(.sdata .sdata.*) } :image
  . = ALIGN(16);
  _gp = . + 0x7FF0;
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) } :image
  . = ALIGN(16);
  _end = .;
  .tessara.imports 0 : { KEEP(*(SORT_BY_NAME(.tessara.imports.*))) } :NONE
  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.eh_frame) *(.eh_frame_hdr) *(.pdr)
    *(.comment) *(.note.*) *(.gnu.attributes) *(.mdebug.*)
  }
}
