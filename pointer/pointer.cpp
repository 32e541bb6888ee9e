#include "pointer/pointer.h"
