// The test class: process id, the module's lock count and a sum, through
// IDispatch from the type library.
#pragma once

#include "ComObject.h"
#include "DispatchImpl.h"
#include "TestComServer.h"

class TestServerObject : public DispatchImpl<ITestServer, &IID_ITestServer> {
public:
    void* findInterface(REFIID iid) {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_ITestServer))
            return static_cast<ITestServer*>(this);
        return nullptr;
    }
    STDMETHODIMP processId(LONG* id) override {
        *id = static_cast<LONG>(GetCurrentProcessId());
        return S_OK;
    }
    STDMETHODIMP lockCount(LONG* count) override {
        *count = comModule().lockCount();
        return S_OK;
    }
    STDMETHODIMP add(LONG a, LONG b, LONG* sum) override {
        *sum = a + b;
        return S_OK;
    }
};

// The in-process test class shares the implementation under a class id of its own.
// {6f3e49ff-4f26-4de5-b5f9-ae1a29699fbf}
static const CLSID CLSID_InprocTest = {0x6f3e49ff, 0x4f26, 0x4de5, {0xb5, 0xf9, 0xae, 0x1a, 0x29, 0x69, 0x9f, 0xbf}};
