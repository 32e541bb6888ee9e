#include "plot/render.h"
