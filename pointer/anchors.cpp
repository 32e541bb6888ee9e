#include "pointer/anchors.h"
