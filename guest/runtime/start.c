// The C side of module start-up: split the argument block into argv and run main.

#include "guest/runtime/guest.h"

enum { kMaxArguments = 16 };

// The program's entry; argv[0] is the module path the system started it with. A program may
// also define main(void): the o32 call ignores the arguments.
int main(int argc, char** argv);

void tessara_start(unsigned length, const char* block) {
    // The block holds zero-terminated strings; the boot passes the module path.
    static char* argv[kMaxArguments + 1];
    int argc = 0;
    unsigned i = 0;
    while (block && i < length && argc < kMaxArguments) {
        argv[argc++] = (char*)block + i;
        while (i < length && block[i]) ++i;
        ++i;
    }
    argv[argc] = 0;
    main(argc, argv);
    sceKernelExitGame();
}
