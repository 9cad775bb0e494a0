// The companion document-archive product's COM class, as that product
// registers it: its fixed class identifier and the dual interface whose
// first method after IDispatch's takes the path of a PDF file. The product
// is not part of the suite; these values are its registration.
#pragma once

#include <windows.h>

#include <oaidl.h>

// {FFA86C70-6C74-4D08-AEC9-02B9B8560326}
const CLSID kVaultryClassId = {0xffa86c70, 0x6c74, 0x4d08, {0xae, 0xc9, 0x02, 0xb9, 0xb8, 0x56, 0x03, 0x26}};
// {4A2EEBD0-8257-41DA-8E70-7BD5C5807924}
const IID kVaultryInterfaceId = {0x4a2eebd0, 0x8257, 0x41da, {0x8e, 0x70, 0x7b, 0xd5, 0xc5, 0x80, 0x79, 0x24}};

struct IVaultryArchive : public IDispatch {
    // Takes the PDF file at `path` into the archive.
    virtual HRESULT STDMETHODCALLTYPE ArchiveDocument(BSTR path) = 0;
};
