// The tool's entry: start-up, the identity check and the final pause.
#pragma once

#include "device_link/identity_check.h"

// The whole run of the tool. Always returns 0.
int run_entry();
