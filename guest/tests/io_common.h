#pragma once
// Shared by the file-device guest programs: the functions they import beyond the runtime's, the
// sceIoDread record and a CRC-32 that the host side checks against.

#include "guest/runtime/guest.h"

PSP_IMPORT(IoFileMgrForUser, sceIoRename)
PSP_IMPORT(IoFileMgrForUser, sceIoOpenAsync)
PSP_IMPORT(IoFileMgrForUser, sceIoReadAsync)
PSP_IMPORT(IoFileMgrForUser, sceIoCloseAsync)
PSP_IMPORT(IoFileMgrForUser, sceIoWaitAsync)
PSP_IMPORT(IoFileMgrForUser, sceIoPollAsync)
PSP_IMPORT_STACK(IoFileMgrForUser, sceIoLseekAsync, 1)
PSP_IMPORT_STACK(IoFileMgrForUser, sceIoDevctl, 2)
PSP_IMPORT(sceUmdUser, sceUmdGetDriveStat)
PSP_IMPORT(sceUmdUser, sceUmdCheckMedium)
int sceIoRename(const char* old_path, const char* new_path);
int sceIoOpenAsync(const char* path, int flags, int mode);
int sceIoReadAsync(int fd, void* data, unsigned size);
int sceIoCloseAsync(int fd);
int sceIoWaitAsync(int fd, int64_t* result);
int sceIoPollAsync(int fd, int64_t* result);
int sceIoLseekAsync(int fd, int64_t offset, int whence);
int sceIoDevctl(const char* device, unsigned command, void* in, int in_length, void* out,
                int out_length);
int sceUmdGetDriveStat(void);
int sceUmdCheckMedium(void);

typedef struct {
    uint32_t mode;
    uint32_t attributes;
    uint64_t size;
    uint8_t times_and_private[72];
    char name[256];
    uint32_t extra[2];
} IoDirent;

static inline uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, unsigned length) {
    crc = ~crc;
    for (unsigned i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Every entry of a folder as "  name mode attributes size"; the result of the last sceIoDread.
static inline int list_folder(const char* path) {
    static IoDirent entry;
    const int fd = sceIoDopen(path);
    printf("list %s:%s\n", path, fd < 0 ? " failed" : "");
    if (fd < 0) return fd;
    int r;
    while ((r = sceIoDread(fd, &entry)) == 1) {
        printf("  %s 0x%04x 0x%02x %u\n", entry.name, (unsigned)entry.mode,
               (unsigned)entry.attributes, (unsigned)entry.size);
    }
    sceIoDclose(fd);
    return r;
}
