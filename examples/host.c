/* host.c - the smallest host of the driver, in C11: loads the library, takes the table, opens a
 * recording, prints its format and lengths, reads it to the end, seeks, and closes it.
 *   cc -std=c11 $(pkg-config --cflags vivuruv) host.c -o host      (glibc before 2.34: -ldl)
 *   ./host RECORDING [DRIVER]        DRIVER: the library to load, libvivuruv.so.1 by default */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include "ffd/ffd.h"

/* Every entry is taken from its slot of the table and cast to its slot's type. */
#define ENTRY(name) ((FFD_PFN_##name)table[FFD_SLOT_##name])

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s RECORDING [DRIVER]\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argc > 2 ? argv[2] : "libvivuruv.so.1", RTLD_NOW);
    FFD_PROC* table = library ? (FFD_PROC*)dlsym(library, FFD_FUNCTION_TABLE_SYMBOL) : NULL;
    if (table == NULL || table[FFD_SLOT_CreateFile] == NULL) {
        fprintf(stderr, "cannot load the driver: %s\n", library ? "no table" : dlerror());
        return 1;
    }

    FFD_CALLBACK_PARAMS callback = {.hDriver = 1}; /* the host's own handle: any value but 0 */
    FFD_RESULT result = FFD_NOERROR;
    FFD_HANDLE file = ENTRY(CreateFile)(argv[1], FFD_ACCESS_READ, FFD_OPEN_EXISTING, NULL, callback,
                                        &result, NULL);
    if (file == NULL) {
        fprintf(stderr, "%s: cannot open (result %llu)\n", argv[1], (unsigned long long)result);
        return 1;
    }

    FFD_AUDIO_INFO info; /* the driver writes its first 26 bytes */
    FFD_DWORD length = 0, fileSize = 0;
    if (ENTRY(GetAudioInfo)(file, &info, sizeof info) != FFD_NOERROR ||
        ENTRY(GetSoundDataLength)(file, &length) != FFD_NOERROR ||
        ENTRY(GetDictationFileSize)(file, &fileSize) != FFD_NOERROR) {
        fprintf(stderr, "%s: cannot describe it\n", argv[1]);
        return 1;
    }
    const unsigned long rate = info.dwSamplingRate, block = info.wBlockAlign,
                        perSecond = rate * block;
    printf("format: PCM %u channel, %u bits, %lu Hz, block %lu bytes\n", info.wChannels,
           info.wBitsPerSample, rate, block);
    printf("length: %lu bytes, %lu ms; file size %lu bytes\n", (unsigned long)length,
           perSecond ? (unsigned long)((unsigned long long)length * 1000 / perSecond) : 0,
           (unsigned long)fileSize);

    /* Plan a block, read exactly the planned bytes; the last plan is the rest, then empty. */
    static unsigned char buffer[8192];
    FFD_READ_STRUCT* plan = NULL;
    unsigned long total = 0, blocks = 0;
    while (ENTRY(GetSizeOfData)(file, sizeof buffer, &plan) == FFD_NOERROR &&
           plan->RealSizeInBytes > 0) {
        if (ENTRY(ReadData)(file, plan, sizeof buffer, buffer) != FFD_NOERROR) {
            fprintf(stderr, "%s: read failed at %lu\n", argv[1], total);
            return 1;
        }
        total += plan->RealSizeInBytes;
        ++blocks;
    }
    printf("read: %lu bytes in %lu blocks\n", total, blocks);

    /* A seek lands on a block boundary at or before the wanted byte. */
    FFD_DWORD wanted = length / 2 + 1, reached = 0;
    if (ENTRY(AudioSeek)(file, wanted, &reached) != FFD_NOERROR ||
        ENTRY(GetSizeOfData)(file, sizeof buffer, &plan) != FFD_NOERROR ||
        ENTRY(ReadData)(file, plan, sizeof buffer, buffer) != FFD_NOERROR) {
        fprintf(stderr, "%s: seek failed\n", argv[1]);
        return 1;
    }
    printf("seek: %lu -> %lu, then %lu bytes read\n", (unsigned long)wanted, (unsigned long)reached,
           (unsigned long)plan->RealSizeInBytes);

    result = ENTRY(Close)(file); /* the handle is gone; the plan with it */
    printf("close: %s\n", result == FFD_NOERROR ? "ok" : "failed");
    return result == FFD_NOERROR ? 0 : 1;
}
