// Setup's small tools: creating a directory path, finding a window by its
// title, and the registry-key moves and removals of the maintenance steps.
#pragma once

#include "TString.h"

// Creates every missing folder of `path` (a drive letter, ":" and "\"
// first); with `ask`, a missing folder is created only when the user agrees.
bool ensureDirectory(const TCHAR* path, bool ask);

// The first top-level window whose text equals `title` without regard to case.
HWND findWindowByTitle(const TCHAR* title);

// Deletes every value and every subkey of `key`.
bool clearKey(HKEY key);
// Moves every value and subkey, recursively, from `source` to `target`,
// deleting each from the source once copied.
bool moveKeyContents(HKEY source, HKEY target);
// Moves the key `from` to `to` below `root`. A target that already holds
// values is left alone: the move is refused and reported.
bool moveKey(HKEY root, const TCHAR* from, const TCHAR* to);
// Removes `path` below `root` with everything in it.
bool deleteKeyTree(HKEY root, const TCHAR* path);
// Deletes `path` below `root` when it holds neither values nor subkeys.
void deleteKeyIfEmpty(HKEY root, const TCHAR* path);

// Starts `commandLine` and waits at most `limitMs` for it to end; false when
// it could not start or did not end in time (it is left running). The exit
// code goes to `exitCode` when given. A show mode of 0 leaves the default.
bool runAndWait(const TCHAR* commandLine, DWORD limitMs, DWORD* exitCode, WORD showMode);
