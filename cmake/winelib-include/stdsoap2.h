// gSOAP is built for Linux here: hide winegcc's Windows macros from its header.
#pragma once
#include "qm_unwin_begin.h"
#include_next <stdsoap2.h>
#include "qm_unwin_end.h"
