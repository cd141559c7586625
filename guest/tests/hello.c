// The smallest guest program: one line of output and a normal exit.

#include "guest/runtime/guest.h"

int main(int argc, char** argv) {
    printf("Hello from a Tessara guest program\n");
    printf("argc=%d first=%s\n", argc, argc > 0 ? "present" : "missing");
    (void)argv;
    return 0;
}
