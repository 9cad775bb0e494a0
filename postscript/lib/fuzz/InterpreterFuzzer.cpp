// Random bytes, cut into random buffers, through a fresh interpreter with a
// small execution budget, memory reclaimed between some of the buffers.
// Every malformed program must end in an Ex; reclamation must never free
// what a later buffer still reaches.
#include "Ex.h"
#include "FuzzPieces.h"
#include "Interpreter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPieces pieces(data, size);
    Interpreter interpreter;
    interpreter.setExecutionBudget(20000);
    interpreter.memoryBudget = 16u << 20;
    // Reclaim inside runs too, far more often than by default.
    interpreter.reclaimAfterBodies = 1 + pieces.seed() % 32;
    interpreter.reportUndefinedNames(pieces.rest(), pieces.restLength());
    const char* piece;
    size_t length;
    while (pieces.next(&piece, &length)) {
        try {
            interpreter.run(piece, length);
        } catch (const Ex&) {
            // The converter reports the error and goes on with the next buffer.
        }
        // About one buffer in three is followed by a reclamation, as the
        // converter does between pages.
        if ((pieces.seed() >> 8) % 3 == 0) interpreter.reclaimMemory();
    }
    return 0;
}
