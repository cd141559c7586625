// The trial module of a re-launch chain: says what it was given, then either runs until the run
// is stopped from outside or asks for a program that no build knows.

#include "guest/runtime/guest.h"

int main(int argc, char** argv) {
    static char line[256];
    int length = snprintf(line, sizeof line, "trial: %d arguments:", argc);
    for (int i = 0; i < argc && length < (int)sizeof line; ++i) {
        length += snprintf(line + length, sizeof line - (size_t)length, " [%s]", argv[i]);
    }
    kprintf("%s\n", line);
    kprintf("trial: vcount %u\n", sceDisplayGetVcount());
    if (argc > 1 && strcmp(argv[1], "unknown") == 0) {
        sceKernelLoadExec("disc0:/PSP_GAME/USRDIR/X9/NONE.PRX", 0);
    }
    for (;;) sceDisplayWaitVblankStart();
    return 0;
}
