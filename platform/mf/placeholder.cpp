#include "platform/mf.h"
