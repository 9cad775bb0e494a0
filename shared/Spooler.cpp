#include "Spooler.h"

#include "ProcessHook.h"

namespace {

// Null: the default spooler, made on first use.
ProcessHook<Spooler*> g_spooler(nullptr);

}  // namespace

Spooler& spooler() {
    Spooler* replaced = g_spooler.get();
    return replaced ? *replaced : defaultSpooler();
}

Spooler* setSpooler(Spooler* s) { return g_spooler.set(s); }
