/* A driver whose start-up failed: it loads, but its table stayed null, which is all a host
 * can see of a refused attach on a system whose loader cannot refuse a library. */
#include "ffd/ffd.h"

__attribute__((visibility("default"))) FFD_PROC FFD_Function_Table[FFD_SLOT_COUNT];
