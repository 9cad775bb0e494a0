// What a dispatcher test prints when a wait gives up: how the print road
// stood at that moment, so that a failure in CI explains itself.
#pragma once

#include "TString.h"

#include <string>
#include <vector>

class DebuggerOutput;

// The processes of the road (driver, dispatcher, viewer, setup) with all
// their top-level windows; the channels' named objects and whether a sender
// holds the channel; the progress window's product values; the record files
// named in `records` (the driver's log, the stand-ins' records) whole; and,
// when `debug` is given, every process's debugger output so far.
std::string printRoadState(const std::vector<TString>& records, const DebuggerOutput* debug = nullptr);
