// Scoped holders for CryptoAPI and certificate handles, in the idiom of
// shared/Handles.h: each gives its handle back exactly once.
#pragma once

#include "Ex.h"
#include "Handles.h"

#include <windows.h>
#include <wincrypt.h>

struct CertStoreCloser {
    static void close(HCERTSTORE h) { CertCloseStore(h, CERT_CLOSE_STORE_FORCE_FLAG); }
};
struct CertContextCloser {
    static void close(PCCERT_CONTEXT c) { CertFreeCertificateContext(c); }
};
struct CertChainCloser {
    static void close(PCCERT_CHAIN_CONTEXT c) { CertFreeCertificateChain(c); }
};
struct CryptMsgCloser {
    static void close(HCRYPTMSG m) { CryptMsgClose(m); }
};
using ScopedCertStore = ScopedOwner<HCERTSTORE, CertStoreCloser>;
using ScopedCertContext = ScopedOwner<PCCERT_CONTEXT, CertContextCloser>;
using ScopedCertChain = ScopedOwner<PCCERT_CHAIN_CONTEXT, CertChainCloser>;
using ScopedCryptMsg = ScopedOwner<HCRYPTMSG, CryptMsgCloser>;

// The provider, key and hash handles are numbers, 0 for none.
template <typename Closer>
class ScopedCryptHandle {
public:
    ScopedCryptHandle() = default;
    ~ScopedCryptHandle() { reset(); }
    ScopedCryptHandle(const ScopedCryptHandle&) = delete;
    ScopedCryptHandle& operator=(const ScopedCryptHandle&) = delete;

    ULONG_PTR get() const { return h_; }
    explicit operator bool() const { return h_ != 0; }
    void reset(ULONG_PTR h = 0) {
        ULONG_PTR old = h_;
        h_ = h;
        if (old != 0 && old != h) Closer::close(old);
    }
    ULONG_PTR release() {
        ULONG_PTR h = h_;
        h_ = 0;
        return h;
    }
    ULONG_PTR* put() {
        reset();
        return &h_;
    }

private:
    ULONG_PTR h_ = 0;
};

struct CryptProvCloser {
    static void close(ULONG_PTR h) { CryptReleaseContext(h, 0); }
};
struct CryptKeyCloser {
    static void close(ULONG_PTR h) { CryptDestroyKey(h); }
};
struct CryptHashCloser {
    static void close(ULONG_PTR h) { CryptDestroyHash(h); }
};
using ScopedCryptProv = ScopedCryptHandle<CryptProvCloser>;
using ScopedCryptKey = ScopedCryptHandle<CryptKeyCloser>;
using ScopedCryptHash = ScopedCryptHandle<CryptHashCloser>;

// The system-error form of a failed call: "call : message (0x%x / %d)",
// the message from the system's table in the user's language (empty when
// it has none).
Ex cryptoError(const char* source, int line, const char* call, DWORD code);
inline Ex lastCryptoError(const char* source, int line, const char* call) {
    return cryptoError(source, line, call, GetLastError());
}
