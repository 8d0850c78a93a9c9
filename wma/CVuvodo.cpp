// CVuvodo.cpp - the WMA driver object (being filled in).
#include "wma/CVuvodo.h"
