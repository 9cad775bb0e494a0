// Registration from registrar scripts (RegistrarScript.h) and of type
// libraries, for COM servers of the suite.
#pragma once

#include "RegistrarScript.h"
#include "TString.h"

// Registering creates every key and value the script names (a ForceRemove
// key is first removed whole); unregistering removes them again: a
// ForceRemove key whole, a plain key once its listed values and children are
// gone and nothing else is left in it, a NoRemove key never (only its
// children). Keys marked Delete are removed when registering. False with the
// reason in `error` on a script error or a failed registry call; a key or
// value already missing when unregistering is no error.
bool runRegistrarScript(const std::string& script, const RegistrarReplacements& replacements, bool registering,
                        TString* error);

// The script stored as a resource of `module` (type "REGISTRY").
bool runRegistrarResource(HMODULE module, UINT id, const RegistrarReplacements& replacements, bool registering,
                          TString* error);

// The type library resource `index` of `module` (1 when 0), registered for
// the module's path or removed again.
bool registerTypeLibrary(HMODULE module, UINT index, TString* error);
bool unregisterTypeLibrary(HMODULE module, UINT index, TString* error);

// The module's file name, in the text form scripts use.
std::string modulePathUtf8(HMODULE module);
// A GUID as "{XXXXXXXX-XXXX-...}" (UTF-8).
std::string guidText(const GUID& guid);

// Deletes a key with everything below it (also on systems without RegDeleteTree).
LONG deleteRegistryTree(HKEY root, const TCHAR* path);
