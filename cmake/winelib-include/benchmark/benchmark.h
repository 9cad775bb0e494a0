// Google Benchmark is built for Linux here: hide winegcc's Windows macros from it.
#pragma once
#include "qm_unwin_begin.h"
#include_next <benchmark/benchmark.h>
#include "qm_unwin_end.h"
