// The real-time clock, the system parameters and the module-load answers as a game reads them.

#include "guest/runtime/guest.h"

// Calls each service once or a few times and prints the returned code next to whatever the call
// wrote. Output variables are filled with a marker beforehand, so a field the call leaves alone
// can be told from one it sets.
PSP_IMPORT(sceRtc, sceRtcGetCurrentClockLocalTime)
PSP_IMPORT(sceUtility, sceUtilityGetSystemParamInt)
PSP_IMPORT(sceUtility, sceUtilityGetSystemParamString)
PSP_IMPORT(sceUtility, sceUtilityLoadNetModule)
PSP_IMPORT(sceUtility, sceUtilityUnloadNetModule)
PSP_IMPORT(sceUtility, sceUtilityLoadAvModule)
PSP_IMPORT(scePower, scePowerRegisterCallback)
PSP_IMPORT(sceImpose, sceImposeSetLanguageMode)

typedef struct {
    // Six 16-bit fields take 12 bytes, so the 32-bit count follows at offset 12 without padding.
    // The clock call fills this layout directly, so order and widths must stay.
    uint16_t year, month, day, hour, minute, second;
    uint32_t microseconds;
} DateTime;

int sceRtcGetCurrentClockLocalTime(DateTime* time);
int sceUtilityGetSystemParamInt(int id, int* value);
int sceUtilityGetSystemParamString(int id, char* text, int length);
int sceUtilityLoadNetModule(int module);
int sceUtilityUnloadNetModule(int module);
int sceUtilityLoadAvModule(int module);
int scePowerRegisterCallback(int slot, int callback);
int sceImposeSetLanguageMode(int language, int buttons);

// The length is passed on as given and must not exceed the 32 bytes of text.
static void print_param_string(int id, int length) {
    char text[32];
    // If the call writes three characters and a terminator, text[4] is still '#', and that is what
    // gets printed last.
    memset(text, '#', sizeof text);
    text[sizeof text - 1] = 0;
    int r = sceUtilityGetSystemParamString(id, text, length);
    // The byte after the terminator shows that nothing more was written.
    printf("string %d, length %d: %d \"%s\" then '%c'\n", id, length, r, text,
           text[strlen(text) + 1]);
}

int main(void) {
    DateTime time;
    // A 16-bit field left unwritten prints as 65535.
    memset(&time, 0xFF, sizeof time);
    int r = sceRtcGetCurrentClockLocalTime(&time);
    printf("clock %d: %04u-%02u-%02u %02u:%02u:%02u +%u us\n", r, time.year, time.month, time.day,
           time.hour, time.minute, time.second, (unsigned)time.microseconds);

    // Id 1 is asked for as an integer here and as text further down.
    static const int ids[] = {8, 9, 5, 1};
    for (unsigned i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        int value = -1;
        r = sceUtilityGetSystemParamInt(ids[i], &value);
        printf("int %d: %d -> %d\n", ids[i], r, value);
    }

    // The same string with ever less room; a length of 1 holds nothing but the terminator.
    print_param_string(1, 32);
    print_param_string(1, 4);
    print_param_string(1, 1);
    print_param_string(2, 32);

    printf("modules %d %d %d\n", sceUtilityLoadNetModule(1), sceUtilityLoadAvModule(0),
           sceUtilityUnloadNetModule(1));
    printf("power %d, impose %d\n", scePowerRegisterCallback(0, 0x123),
           sceImposeSetLanguageMode(1, 0));
    return 0;
}
