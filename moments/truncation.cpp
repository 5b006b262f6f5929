#include "truncation.h"
// implementation in progress
