// Compiles the header-only kit once on its own, so that it stays self-contained.
#include "platform/wil.h"
