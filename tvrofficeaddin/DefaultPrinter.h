// The Windows default printer, read and set the way each platform keeps it.
#pragma once

#include <string>

// False when it cannot be read.
bool readDefaultPrinter(std::string& name);
// Shows the failing step's error box and returns false on failure.
bool setDefaultPrinter(const std::string& name);
