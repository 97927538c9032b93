// cartrw dat: the user's DAT library from the command line.
#pragma once

#include "cartrw/cli.h"

// dat add PATH..., dat list, dat remove NAME..., dat rebuild.
int dat_run(const Options& options, json* record);
