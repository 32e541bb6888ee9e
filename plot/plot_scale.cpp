#include "plot/plot_scale.h"
