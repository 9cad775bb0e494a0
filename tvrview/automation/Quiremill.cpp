/*
 * Lets other programs drive the viewer over COM: a client's strings are converted, the work is
 * passed to the App, its document or the merge and mail functions, and the outcome goes back
 * through an out parameter. Most calls run inside guardedCall, and result and changed turn a bool
 * into 1 or 0. A failure they see leaves its text in g_libraryError, where getErrorMessage finds
 * it. createQuiremill builds the object, either alone or inside an outer one, and both kinds are
 * counted in g_live, whose fall to zero can end the viewer.
 */
#include "Quiremill.h"

#include "App.h"
#include "AskPass.h"
#include "ComObject.h"
#include "DebugOutput.h"
#include "DispatchImpl.h"
#include "EmailSend.h"
#include "MailMerge.h"
#include "ObjModel.h"
#include "PdfBridge.h"
#include "PdfSecurityHandler.h"

namespace {

// Raised and lowered by the constructor and destructor of CQuiremill, so an aggregated object,
// which derives from it, counts as well.
volatile LONG g_live = 0;
// Looked at just when g_live falls to zero, so it has to be set before the last object is
// released.
bool g_lastReleaseEnds = false;
// The library's text of the last failure, kept until the next one (or an
// open that succeeds): an open that fails leaves the document as it was.
std::u16string g_libraryError;

// In COM a null BSTR stands for an empty string, and building a string from a null pointer would
// be undefined. The length prefix is not read, so the text ends at its first zero character.
TString textOf(BSTR b) { return b ? TString(reinterpret_cast<const TCHAR*>(b)) : TString(); }
std::u16string u16Of(BSTR b) { return toU16(textOf(b)); }

// A prompt that never asks: a document that needs a password stays closed.
class NoPasswordPrompt : public AskPass {
protected:
    bool prompt(const TString&, TString&) override { return false; }
};

// The App's prompt replaced for the time of one call.
class PromptSwap {
public:
    // old_ is filled before the body overwrites the App's pointer. The destructor puts it back
    // even when the call throws, so the App is not left pointing at the dead none_.
    PromptSwap() : old_(app().passwordPrompt) { app().passwordPrompt = &none_; }
    ~PromptSwap() { app().passwordPrompt = old_; }

private:
    NoPasswordPrompt none_;
    AskPass* old_;
};

// Returns 0, the failure value of the interface, so a caller can record the text and set its
// result in one expression.
LONG failedWith(const std::u16string& text) {
    g_libraryError = text;
    debugOut(("tvrview automation: " + fromTString(fromU16(text).c_str(), CP_UTF8) + "\n").c_str());
    return 0;
}

LONG result(bool ok) { return ok ? 1 : failedWith(app().document().lastError()); }

// A document change succeeded: saveAs writes the document, not the file it came from.
LONG changed(bool ok) {
    // A failed change leaves the flag as it was, so an earlier unsaved change is still known.
    if (ok) app().modified = true;
    return result(ok);
}

// Every method answers S_OK with its outcome in the result; nothing thrown
// inside may reach the client.
template <class F>
HRESULT guardedCall(const char* name, F work) {
    // The callers set their out value to the failure outcome before coming here, so work that
    // throws halfway leaves the client with that outcome even though the HRESULT is S_OK.
    try {
        work();
    } catch (const std::exception& e) {
        debugOut((std::string("tvrview automation: ") + name + ": " + e.what() + "\n").c_str());
    } catch (...) {
        debugOut((std::string("tvrview automation: ") + name + " failed\n").c_str());
    }
    return S_OK;
}

class CQuiremill : public DispatchImpl<IQuiremill, &IID_IQuiremill> {
public:
    CQuiremill() { InterlockedIncrement(&g_live); }
    virtual ~CQuiremill() {
        // The decrement stands first so that it runs whatever the flag says. PostQuitMessage ends
        // the loop of the calling thread and DestroyWindow works just on the thread that created
        // the window, so the last release has to come on the viewer's window thread.
        if (InterlockedDecrement(&g_live) == 0 && g_lastReleaseEnds) {
            if (app().postPrintWindow && IsWindow(app().postPrintWindow)) DestroyWindow(app().postPrintWindow);
            PostQuitMessage(0);
        }
    }

    // Hands out the pointer without counting a reference; that is left to the caller, as
    // Inner::QueryInterface does. All three ids give the same IQuiremill pointer.
    void* findInterface(REFIID iid) {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IQuiremill))
            return static_cast<IQuiremill*>(this);
        return nullptr;
    }

    STDMETHODIMP saveAs(BSTR filename, LONG* out) override {
        // A null out pointer is refused before any work, so no change is made whose outcome could
        // not be told. The methods below follow the same pattern.
        if (!out) return E_POINTER;
        *out = 0;
        return guardedCall("saveAs", [&] {
            bool ok = app().save(textOf(filename).c_str(), false);
            if (ok) app().modified = false;
            *out = result(ok);
        });
    }
    STDMETHODIMP exit() override {
        // The working copy is this process's own; the client's files are not touched.
        if (app().workingFileIsCopy()) app().deleteWorkingFile();
        // ExitProcess runs no destructors of objects on the stack, so whatever must be cleaned up
        // has to be done before this line.
        ExitProcess(0);
        // Not reached, but the signature needs a value.
        return S_OK;
    }
    STDMETHODIMP sendEmail(LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        // The value of emailDocument goes to the client as it is, not through result, so
        // g_libraryError is not touched here.
        return guardedCall("sendEmail", [&] { *out = emailDocument(true); });
    }
    STDMETHODIMP open(BSTR fn, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return guardedCall("open", [&] {
            // A working copy of its own: later saves and the end of the
            // viewer never touch the client's file.
            PromptSwap noPrompt;
            if (app().openDocument(textOf(fn))) {
                g_libraryError.clear();
                *out = 1;
                return;
            }
            // The reason, as the library gives it for this file.
            Pdf probe;
            // A second, separate Pdf opens the file just to learn the reason, because the App's
            // document still holds what it had before. The probe's own text is preferred; the
            // fixed sentences serve when it is empty.
            probe.open(u16Of(fn).c_str(), nullptr);
            std::u16string why = probe.lastError();
            if (why.empty())
                why = probe.passwordRefused() ? u"the file needs a password to be opened" : u"unable to load file";
            *out = failedWith(why);
        });
    }
    STDMETHODIMP appendFile(BSTR fn, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return guardedCall("appendFile", [&] {
            *out = changed(app().document().appendFile(u16Of(fn).c_str(), nullptr, u""));
        });
    }
    STDMETHODIMP deletePage(int pageNum, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        // The page number is passed on as it came, with no shift or range check here; a false from
        // the document becomes 0.
        return guardedCall("deletePage", [&] { *out = changed(app().document().deletePage(pageNum)); });
    }
    STDMETHODIMP getNumPages(LONG* out) override {
        if (!out) return E_POINTER;
        *out = app().document().getPageCount();
        return S_OK;
    }
    STDMETHODIMP setStationery(BSTR file, int startPage, int endPage, LONG ontop, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        // Automation clients often pass True as -1, so ontop is compared with 0 and not with 1.
        return guardedCall("setStationery", [&] {
            *out = changed(app().document().addStationery(u16Of(file).c_str(), startPage, endPage, ontop != 0));
        });
    }
    STDMETHODIMP getErrorMessage(BSTR* out) override {
        // The client owns the returned string and frees it. Reading does not clear the text, so a
        // second call gives the same answer.
        if (!out) return E_POINTER;
        // Always a string: empty when the library has no error.
        *out = SysAllocString(reinterpret_cast<const OLECHAR*>(g_libraryError.c_str()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP arePdfsMaybeEqual(BSTR f1, BSTR f2, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        // Works on two files by path and leaves the open document alone, hence no call of changed.
        // A comparison that throws answers 0, the same as files that differ.
        return guardedCall("arePdfsMaybeEqual",
                           [&] { *out = comparePdfFiles(u16Of(f1).c_str(), u16Of(f2).c_str()) ? 1 : 0; });
    }
    STDMETHODIMP applyNup(BSTR pageSize, int perSheet, int margin, int border, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return guardedCall("applyNup", [&] {
            *out = changed(app().document().nUp(u16Of(pageSize).c_str(), perSheet, margin, border));
        });
    }
    STDMETHODIMP makeEncryptFlags40(LONG print, LONG change, LONG copy, LONG addnotes, int* flags) override {
        if (!flags) return E_POINTER;
        *flags = encryptFlags40(print != 0, change != 0, copy != 0, addnotes != 0);
        return S_OK;
    }
    STDMETHODIMP makeEncryptFlags128(LONG print, LONG change, LONG copyAndExtract, LONG addnotes, LONG formFillOrSign,
                                     LONG extractAccessibility, LONG assemble, LONG hiResPrint, int* flags) override {
        if (!flags) return E_POINTER;
        *flags = encryptFlags128(print != 0, change != 0, copyAndExtract != 0, addnotes != 0, formFillOrSign != 0,
                                 extractAccessibility != 0, assemble != 0, hiResPrint != 0);
        return S_OK;
    }
    STDMETHODIMP saveWithSecurity(BSTR filename, BSTR userPass, BSTR ownerPass, int flags, int keysizeInBits,
                                  LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return guardedCall("saveWithSecurity", [&] {
            AppPdf& doc = app().document();
            PdfSecurityHandler handler;
            // The key length goes in as bytes: 40 bits give 5, and every other value, 128 or not,
            // gives 16.
            handler.setup(u16Of(userPass).c_str(), u16Of(ownerPass).c_str(), flags, keysizeInBits == 40 ? 5 : 16);
            bool ok = doc.save(u16Of(filename).c_str(), &handler, true);
            // The writer gave the document the file's /Encrypt; in memory it stays clear.
            doc.removeEncryption();
            *out = result(ok);
        });
    }
    STDMETHODIMP setDocInfo(BSTR name, BSTR value, LONG* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        return guardedCall("setDocInfo", [&] {
            *out = changed(app().document().setDocInfo(u16Of(name).c_str(), u16Of(value).c_str(), false));
        });
    }
    STDMETHODIMP startMerge(LONG numRecs, LONG* isCancelled) override {
        // Starts as cancelled, so a client whose call throws inside is told to stop the merge.
        if (!isCancelled) return E_POINTER;
        *isCancelled = 1;
        // The leading :: is needed: without it the name would find this method and not the global
        // function.
        return guardedCall("startMerge", [&] { *isCancelled = ::startMerge(numRecs); });
    }
    STDMETHODIMP updateMergeStatus(BSTR status, LONG* isCancelled) override {
        if (!isCancelled) return E_POINTER;
        *isCancelled = 1;
        return guardedCall("updateMergeStatus", [&] { *isCancelled = ::updateMergeStatus(textOf(status)); });
    }
    STDMETHODIMP sendMergeEmails() override {
        // There is no out value, so an exception here shows up just in the debug output.
        return guardedCall("sendMergeEmails", [&] { ::sendMergeEmails(); });
    }
    STDMETHODIMP appendToLog(BSTR msg, int errCount) override {
        return guardedCall("appendToLog", [&] { ::appendToLog(textOf(msg), errCount); });
    }
};

// The object inside an outer one (COM aggregation): IUnknown of the
// interface goes to the outer object; the outer one holds the inner
// IUnknown, which alone counts the object's references.
class AggregatedQuiremill final : public CQuiremill {
public:
    // outer_ is kept without AddRef: the outer object already holds the inner one, and counting
    // back would form a cycle that never ends. inner_ merely stores the pointer to this object,
    // which is still being built. The module lock is given back in the destructor.
    explicit AggregatedQuiremill(IUnknown* outer) : outer_(outer), inner_(this) { comModule().lock(); }
    ~AggregatedQuiremill() override { comModule().unlock(); }

    // These three go to the outer object so that a client holding IQuiremill sees one identity and
    // one reference count for the whole.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
    IUnknown* inner() { return &inner_; }

private:
    class Inner : public IUnknown {
    public:
        explicit Inner(AggregatedQuiremill* owner) : owner_(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            if (IsEqualIID(iid, IID_IUnknown)) {
                *out = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            *out = owner_->findInterface(iid);
            if (!*out) return E_NOINTERFACE;
            // The reference is taken on the interface handed out, so it lands on the outer object,
            // where the client's Release will go too. Just the inner IUnknown above counts in
            // refs_.
            owner_->AddRef();
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
        STDMETHODIMP_(ULONG) Release() override {
            LONG n = InterlockedDecrement(&refs_);
            // Inner is a member of its owner, so this delete destroys the Inner as well. The count
            // returned below is therefore a local copy, and no member may be touched after this
            // line.
            if (n == 0) delete owner_;
            return static_cast<ULONG>(n);
        }

    private:
        AggregatedQuiremill* owner_;
        // The first reference belongs to the caller of createQuiremill, which hands out inner()
        // without an AddRef.
        volatile LONG refs_ = 1;
    };

    IUnknown* outer_;
    Inner inner_;
};

}  // namespace

HRESULT createQuiremill(IUnknown* outer, REFIID iid, void** out) {
    if (!outer) return ComObject<CQuiremill>::create(outer, iid, out);
    if (!out) return E_POINTER;
    *out = nullptr;
    // An outer object asks for the inner IUnknown, and only for it.
    if (!IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    AggregatedQuiremill* object = nullptr;
    // Neither a failed allocation nor a throwing constructor may cross the COM boundary; both
    // become E_OUTOFMEMORY.
    try {
        object = new AggregatedQuiremill(outer);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *out = object->inner();
    return S_OK;
}

LONG liveAutomationObjects() { return g_live; }

void setLastReleaseEndsViewer(bool ends) { g_lastReleaseEnds = ends; }

int encryptFlags40(bool print, bool change, bool copy, bool addNotes) {
    // -64 is 0xFFFFFFC0, with the six lowest bits clear, so each addition sets one bit as an OR
    // would. Print and copy give -64 + 4 + 16 = -44; all four give -4.
    int p = -64;
    if (print) p += 4;
    if (change) p += 8;
    if (copy) p += 16;
    if (addNotes) p += 32;
    return p;
}

int encryptFlags128(bool print, bool change, bool copyAndExtract, bool addNotes, bool formFillOrSign,
                    bool extractAccessibility, bool assemble, bool hiResPrint) {
    // -3904 is 0xFFFFF0C0: the bits added below are clear in it, while 64 and 128 are already set.
    // Print alone gives -3900, all eight give -4. hiResPrint does not imply print; each sets its
    // own bit.
    int p = -3904;
    if (print) p += 4;
    if (change) p += 8;
    if (copyAndExtract) p += 16;
    if (addNotes) p += 32;
    if (formFillOrSign) p += 256;
    if (extractAccessibility) p += 512;
    if (assemble) p += 1024;
    if (hiResPrint) p += 2048;
    return p;
}
