#pragma once
// tessara-mkmodule's work: a linked guest ELF in, a PSP module out.
//
// The input is an lld output linked with --emit-relocs by guest/runtime/link.ld: at address 0 for
// a relocatable module (PRX, ELF type 0xFFA0), or at its fixed address for an executable (type 2).
// Its import records (.tessara.imports, written by PSP_IMPORT) become the import tables, and its
// MIPS relocations become the PSP's relocation sections. The output has one loadable segment:
// the linked image (.bss included as zeros), then the module information, the module's own
// export of module_start and module_info, the import entries, their NID tables and the library
// names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace psp {

inline constexpr uint32_t kStubJumpReturn = 0x03E00008;  // jr $ra
inline constexpr uint32_t kModuleNameLimit = 27;          // 28 bytes with the terminator

struct ModuleOptions {
    std::string name;  // module name; at most kModuleNameLimit printable characters
    bool executable = false;
    uint16_t attributes = 0;
    uint8_t version_major = 1;
    uint8_t version_minor = 1;
};

struct ModuleSummary {
    size_t libraries = 0;
    size_t functions = 0;
    size_t relocations = 0;  // written to the module, the tables' own included
    uint32_t image_size = 0;
};

bool make_module(std::span<const uint8_t> elf, const ModuleOptions& options,
                 std::vector<uint8_t>& out, ModuleSummary& summary, std::string& error);

}  // namespace psp
