// Stands in for the trial module on a test disc: says that it runs and what it was given.

#include "guest/runtime/guest.h"

int main(int argc, char** argv) {
    kprintf("trial module: %d arguments, first %s\n", argc, argc > 0 ? argv[0] : "(none)");
    return 0;
}
