#include "Spooler.h"

namespace {

Spooler* g_spooler = nullptr;

}  // namespace

Spooler& spooler() { return g_spooler ? *g_spooler : defaultSpooler(); }

Spooler* setSpooler(Spooler* s) {
    Spooler* old = g_spooler;
    g_spooler = s;
    return old;
}
