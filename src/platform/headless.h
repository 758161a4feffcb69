// headless.h -- the presenter without a display (recorder, tests, fuzzing, benchmarks).
#pragma once

#include "machine.h"

// A presenter on virtual time that gives each copied picture to sink (which may be null).
// Keys come from the machine's buffer only (kb_push, pc_options::keys_after_frames).
presenter headless_presenter(void (*sink)(long n, const uint8_t *mem, const uint8_t *dac));
