#pragma once
// Declaring a system function that a guest module imports.
//
// PSP_IMPORT(Library, function) emits the function's 8-byte stub ("jr $ra; nop") in its own
// .sceStub.text.<Library>.<function> section and a record {stub address, library, function} in a
// .tessara.imports section that tessara-mkmodule turns into the module's import tables and then
// drops. Both sit in one COMDAT group named after the function, so a function imported by several
// files of a module gets one stub and one record.
//
// The PSP's system functions take arguments 5 to 8 in t0-t3, where the o32 convention of the
// compiler puts them on the stack. PSP_IMPORT_STACK(Library, function, n) makes the raw stub
// __hle_<function> and a wrapper <function> that loads the n stack words (n = 1..4) into t0-t3
// first; every import with more than four argument words needs it.

#if defined(__mips__)

#define TESSARA_STR_(x) #x
#define TESSARA_STR(x) TESSARA_STR_(x)

#define TESSARA_STUB_(lib, func, stub)                                                       \
    ".pushsection .sceStub.text." #lib "." #func ",\"axG\",@progbits," #func ",comdat\n"      \
    ".p2align 2\n"                                                                           \
    ".globl " #stub "\n"                                                                     \
    ".type " #stub ",@function\n" #stub ":\n"                                                \
    ".set push\n.set noreorder\n"                                                            \
    "jr $ra\n"                                                                               \
    "nop\n"                                                                                  \
    ".set pop\n"                                                                             \
    ".size " #stub ",8\n"                                                                    \
    ".popsection\n"                                                                          \
    ".pushsection .tessara.imports." #lib "." #func ",\"G\",@progbits," #func ",comdat\n"    \
    ".p2align 2\n"                                                                           \
    ".4byte " #stub "\n"                                                                     \
    ".asciz \"" #lib "\"\n"                                                                  \
    ".asciz \"" #func "\"\n"                                                                 \
    ".p2align 2\n"                                                                           \
    ".popsection\n"

#define PSP_IMPORT(lib, func) __asm__(TESSARA_STUB_(lib, func, func));

#define TESSARA_LOAD_T_1 "lw $t0, 16($sp)\n"
#define TESSARA_LOAD_T_2 TESSARA_LOAD_T_1 "lw $t1, 20($sp)\n"
#define TESSARA_LOAD_T_3 TESSARA_LOAD_T_2 "lw $t2, 24($sp)\n"
#define TESSARA_LOAD_T_4 TESSARA_LOAD_T_3 "lw $t3, 28($sp)\n"

#define PSP_IMPORT_STACK(lib, func, n)                                                       \
    __asm__(TESSARA_STUB_(lib, func, __hle_##func)                                           \
            ".pushsection .text.tessara." #func ",\"axG\",@progbits," #func ",comdat\n"      \
            ".p2align 2\n"                                                                   \
            ".globl " #func "\n"                                                             \
            ".type " #func ",@function\n" #func ":\n"                                        \
            ".set push\n.set noreorder\n" TESSARA_LOAD_T_##n                                 \
            "j __hle_" #func "\n"                                                            \
            "nop\n"                                                                          \
            ".set pop\n"                                                                     \
            ".size " #func ",.-" #func "\n"                                                  \
            ".popsection\n");

#else

// A native build of a guest program links the host shim instead; imports declare nothing.
#define PSP_IMPORT(lib, func)
#define PSP_IMPORT_STACK(lib, func, n)

#endif
