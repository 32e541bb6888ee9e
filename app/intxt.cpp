#include "app/intxt.h"
