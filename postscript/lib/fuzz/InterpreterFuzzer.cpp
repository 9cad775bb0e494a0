// Random bytes, cut into random buffers, through a fresh interpreter with a
// small execution budget, memory reclaimed between some of the buffers.
// Every malformed program must end in an Ex; reclamation must never free
// what a later buffer still reaches.
#include "DebugOutput.h"
#include "Ex.h"
#include "Interpreter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        setDebugSink([](const char*) {});
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    // The first byte seeds the buffer lengths.
    unsigned seed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    Interpreter interpreter;
    interpreter.setExecutionBudget(20000);
    interpreter.memoryBudget = 16u << 20;
    // Reclaim inside runs too, far more often than by default.
    interpreter.reclaimAfterBodies = 1 + seed % 32;
    interpreter.reportUndefinedNames(bytes, left);
    while (left > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t length = 1 + (seed >> 16) % 64;
        if (length > left) length = left;
        try {
            interpreter.run(bytes, length);
        } catch (const Ex&) {
            // The converter reports the error and goes on with the next buffer.
        }
        // About one buffer in three is followed by a reclamation, as the
        // converter does between pages.
        if ((seed >> 8) % 3 == 0) interpreter.reclaimMemory();
        bytes += length;
        left -= length;
    }
    return 0;
}
