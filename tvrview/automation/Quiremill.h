// The viewer's automation object (class "ObjModel.Quiremill", dual interface
// IQuiremill): other programs drive the open document and the e-mail part of
// a Word mail merge through it. It keeps no state of its own; every method
// works on the App's document or on the merge state.
#pragma once

#include <objbase.h>

// The class factory's creation function; an outer object aggregating it
// asks for IUnknown and gets the inner one.
HRESULT createQuiremill(IUnknown* outer, REFIID iid, void** out);

// Live automation objects of this process.
LONG liveAutomationObjects();
// A viewer that COM started serves its clients until the last object goes:
// then the post-print window is destroyed and the thread's loop told to
// end. A viewer the user started keeps running when an object it handed
// to a custom button is released.
void setLastReleaseEndsViewer(bool ends);

// The permission values for saveWithSecurity (PDF /P, 40-bit and 128-bit keys).
int encryptFlags40(bool print, bool change, bool copy, bool addNotes);
int encryptFlags128(bool print, bool change, bool copyAndExtract, bool addNotes, bool formFillOrSign,
                    bool extractAccessibility, bool assemble, bool hiResPrint);
