/* Compiled as C11, as a host written in C would include the header: its static assertions
 * pin every record's size and offsets for C compilers as well. */
#include "ffd/ffd.h"

int ffd_c_slot_count(void) {
    return FFD_SLOT_COUNT;
}
