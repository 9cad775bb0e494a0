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
