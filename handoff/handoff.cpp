#include "handoff/handoff.h"
