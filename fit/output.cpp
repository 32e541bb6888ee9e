#include "fit/output.h"
