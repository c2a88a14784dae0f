// Stands in for a configuration header.
#include "firmware/upward.h"
