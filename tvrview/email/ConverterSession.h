// Outlook's MIME converter (IConverterSession), which no SDK header of this
// toolchain declares: the class and interface identifiers and the method
// order its documentation gives. Only MIMEToMAPI is called.
#pragma once

#include <windows.h>

#include <mapix.h>

// {4e3a7680-b77a-11d0-9da5-00c04fd65685}
const CLSID kClsidConverterSession = {0x4e3a7680, 0xb77a, 0x11d0, {0x9d, 0xa5, 0x00, 0xc0, 0x4f, 0xd6, 0x56, 0x85}};
// {4b401570-b77b-11d0-9da5-00c04fd65685}
const IID kIidConverterSession = {0x4b401570, 0xb77b, 0x11d0, {0x9d, 0xa5, 0x00, 0xc0, 0x4f, 0xd6, 0x56, 0x85}};

// MIMEToMAPI flags: the stream is SMTP text; BCC recipients are taken from it.
const ULONG kCcsfSmtp = 0x0002;
const ULONG kCcsfIncludeBcc = 0x0020;

struct IConverterSession : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAdrBook(LPADRBOOK addressBook) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEncoding(int encoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlaceHolder1() = 0;
    virtual HRESULT STDMETHODCALLTYPE MIMEToMAPI(LPSTREAM stream, LPMESSAGE message, LPCSTR sourceServer,
                                                 ULONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(LPMESSAGE message, LPSTREAM stream, ULONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlaceHolder2() = 0;
    virtual HRESULT STDMETHODCALLTYPE PlaceHolder3() = 0;
    virtual HRESULT STDMETHODCALLTYPE PlaceHolder4() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSaveFormat(int format) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlaceHolder5() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCharset(BOOL apply, void* charset, int applyType) = 0;
};
