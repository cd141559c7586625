// Guest time as the clock functions show it, the standard handles and console output.

#include "guest/runtime/guest.h"

// Reads the same guest clock through several functions and prints mostly differences, so the lines
// do not depend on how much time startup took. The order of the calls is part of the result, since
// each reading is compared with one taken just before it. The console calls at the end need none
// of this state.
PSP_IMPORT(ThreadManForUser, sceKernelGetSystemTimeWide)
PSP_IMPORT(UtilsForUser, sceKernelLibcClock)
PSP_IMPORT(UtilsForUser, sceKernelLibcTime)
PSP_IMPORT(UtilsForUser, sceKernelLibcGettimeofday)
PSP_IMPORT(StdioForUser, sceKernelStdin)
PSP_IMPORT(StdioForUser, sceKernelStderr)
PSP_IMPORT(ThreadManForUser, sceKernelDelayThreadCB)
int64_t sceKernelGetSystemTimeWide(void);
unsigned sceKernelLibcClock(void);
unsigned sceKernelLibcTime(unsigned* seconds);
int sceKernelLibcGettimeofday(unsigned* time_of_day);
int sceKernelStdin(void);
int sceKernelStderr(void);
int sceKernelDelayThreadCB(unsigned microseconds);

int main(void) {
    unsigned low = sceKernelGetSystemTimeLow();
    int64_t wide = sceKernelGetSystemTimeWide();
    unsigned clock = sceKernelLibcClock();
    // Unsigned subtraction of the low words stays right even if the counter wraps between two
    // readings.
    printf("wide: +%u, high word %u, clock: +%u\n", (unsigned)wide - low, (unsigned)(wide >> 32),
           clock - (unsigned)wide);

    // The host side starts the guest clock at 1700000000 s exactly.
    unsigned stored = 0;
    // Taken just before the time calls, to compare with the microsecond field below. The start
    // falls on a whole second, so within the first second that field and the system time count
    // alike: 900 before and 902 in the field print +2.
    unsigned before = sceKernelGetSystemTimeLow();
    unsigned seconds = sceKernelLibcTime(&stored);
    unsigned time_of_day[2] = {0, 0};
    int r = sceKernelLibcGettimeofday(time_of_day);
    printf("time %u, stored %u; timeofday %d: %u s + (now +%u) us\n", seconds, stored, r,
           time_of_day[0], time_of_day[1] - before);
    // The pointer is optional here, and the seconds still have to come back as the return value.
    printf("time without a pointer %u\n", sceKernelLibcTime(0));

    before = sceKernelGetSystemTimeLow();
    sceKernelDelayThreadCB(250);
    printf("delay cb 250: +%u\n", sceKernelGetSystemTimeLow() - before);

    printf("handles %d %d %d\n", sceKernelStdin(), sceKernelStdout(), sceKernelStderr());
    // No arguments stand behind these conversions: the output tells whether the text goes out as
    // it is, while kprintf below has to turn %d into 5.
    sceKernelPrintf("raw %s %n %x\n");
    kprintf("formatted %d\n", 5);
    return 0;
}
