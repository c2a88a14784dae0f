// A firmware-access header that reaches up into the configuration layer.
#include "config/ddb_record.h"
#include "ground/trace.h"
