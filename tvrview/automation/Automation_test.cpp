// The automation object under Wine: its permission values, and tvrview.exe
// as the COM local server of "ObjModel.Quiremill", created from this
// separate client process (through the interface, late-bound by name, and
// from Wine's script host), every method called, the files it wrote judged
// by qpdf, and the server gone once its last object is released.
#include "Quiremill.h"

#include "App.h"
#include "ComModule.h"
#include "HandOffValues.h"
#include "DispatchCall.h"
#include "ObjModel.h"
#include "TString.h"

#include "testing/ChildProcess.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

// Declared outside the unnamed namespace; inside it, this would declare a different function,
// local to this file.
void initViewerModule(HINSTANCE instance);

namespace {

// The values are negative because the high bits are set. With nothing allowed the 40-bit form is
// -64, its low six bits clear; the first and third permissions together add 20, giving -44, the
// fourth adds 32, giving -32, and all four add 60, giving -4. The 128-bit form starts at -3904,
// which is -4096 + 192; there the fifth adds 256, giving -3648, and the eighth adds 2048, giving
// -1856.
TEST(AutomationFlags, PermissionValues) {
    EXPECT_EQ(encryptFlags40(false, false, false, false), -64);
    EXPECT_EQ(encryptFlags40(true, false, true, false), -44);
    EXPECT_EQ(encryptFlags40(true, true, true, true), -4);
    EXPECT_EQ(encryptFlags40(false, false, false, true), -32);
    EXPECT_EQ(encryptFlags128(false, false, false, false, false, false, false, false), -3904);
    EXPECT_EQ(encryptFlags128(false, false, false, false, true, false, false, false), -3648);
    EXPECT_EQ(encryptFlags128(true, true, true, true, true, true, true, true), -4);
    EXPECT_EQ(encryptFlags128(false, false, false, false, false, false, false, true), -1856);
}

// A WM_QUIT waiting in this thread's queue (taken out).
bool quitPosted() {
    MSG msg;
    // PeekMessage returns at once when nothing waits. Removing the message matters because the
    // tests ask more than once: a WM_QUIT left behind would answer the next question too.
    return PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

// The viewer's own object (a custom button's) comes from the class the
// viewer registers for itself, works on its document, and its release does
// not end the viewer; in a viewer that COM started, the last release does.
TEST(AutomationInProcess, TheViewersOwnObjectDoesNotEndTheViewer) {
    CoInitialize(nullptr);
    initViewerModule(GetModuleHandle(nullptr));
    App& a = app();
    a.automationMode = true;
    ASSERT_TRUE(a.openDocument(testDocument("two-pages.pdf")));
    // From here until the revoke below, COM finds the class inside this process, so
    // CoCreateInstance needs no separate server.
    ASSERT_EQ(comModule().registerClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    {
        // The block ends the lives of both the pointer and the Disp made from it, each of which
        // holds a reference, before the live count is checked for 0.
        ScopedComPtr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(CLSID_Quiremill, nullptr,
                                   CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                   object.putVoid()),
                  S_OK);
        EXPECT_EQ(liveAutomationObjects(), 1);
        Disp d = Disp::query(object.get());
        // Two pages are those of the document opened above. An object in a newly started server
        // would answer 0, having no document open.
        EXPECT_EQ(d.call("getNumPages").toLong(), 2) << "the viewer's own document";
    }
    EXPECT_EQ(liveAutomationObjects(), 0);
    EXPECT_FALSE(quitPosted());

    // Puts this process in the position of a viewer that COM started: the release of the last
    // object now posts WM_QUIT to this thread.
    setLastReleaseEndsViewer(true);
    {
        // Made directly, not through CoCreateInstance. Resetting the first leaves one object alive
        // and must post nothing; the second goes at the end of the block.
        ScopedComPtr<IQuiremill> first, second;
        ASSERT_EQ(createQuiremill(nullptr, IID_IQuiremill, first.putVoid()), S_OK);
        ASSERT_EQ(createQuiremill(nullptr, IID_IQuiremill, second.putVoid()), S_OK);
        first.reset();
        EXPECT_FALSE(quitPosted()) << "one object is still alive";
    }
    EXPECT_TRUE(quitPosted());
    // The switch outlives this test, and the aggregation test below expects its last release to
    // post no WM_QUIT.
    setLastReleaseEndsViewer(false);
    // The class registration is withdrawn while COM is still initialised on this thread, so it
    // must come before CoUninitialize.
    comModule().revokeClassObjects();
    a.deleteWorkingFile();
    a.automationMode = false;
    CoUninitialize();
}

// An outer object that aggregates the automation object.
class Outer : public IUnknown {
public:
    // Answers for IUnknown itself and passes every other interface to the inner object. That is
    // the outer half of COM's aggregation contract: whichever interface a client holds, asking it
    // for IUnknown must lead to this one pointer.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    // Only counts. The object lives on the test's stack, so reaching zero must not delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    // Not owned: the test holds the reference in a pointer of its own and clears this one after
    // releasing it.
    IUnknown* inner = nullptr;
    // The 1 is the test's own reference, so each further interface handed out shows as one more.
    LONG refs = 1;
};

TEST(AutomationInProcess, CanBeAggregated) {
    Outer outer;
    void* made = nullptr;
    // COM lets an outer object ask only for IUnknown at creation, because it needs the inner
    // object's own IUnknown to control its life. Any other interface must be refused, with no
    // object made.
    EXPECT_EQ(createQuiremill(&outer, IID_IQuiremill, &made), CLASS_E_NOAGGREGATION) << "the inner IUnknown only";
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(createQuiremill(&outer, IID_IUnknown, &made), S_OK);
    // Must be set before the QueryInterface below, which otherwise has nothing to pass the request
    // to and returns E_NOINTERFACE.
    outer.inner = static_cast<IUnknown*>(made);
    EXPECT_EQ(liveAutomationObjects(), 1);
    // Takes over the reference that the creation returned, so the reset further down is what ends
    // the inner object.
    ScopedComPtr<IUnknown> inner(outer.inner);
    {
        ScopedComPtr<IQuiremill> q;
        // The request goes through the outer object to the inner one, but the new interface counts
        // its reference on the outer object: refs goes from 1 to 2.
        ASSERT_EQ(outer.QueryInterface(IID_IQuiremill, q.putVoid()), S_OK);
        EXPECT_EQ(outer.refs, 2) << "the interface's references are the outer object's";
        int flags = 0;
        EXPECT_EQ(q->makeEncryptFlags40(1, 1, 1, 1, &flags), S_OK);
        EXPECT_EQ(flags, -4);
        ScopedComPtr<IUnknown> identity;
        // Asking the inner object's interface for IUnknown must lead back to the outer object; a
        // different pointer would give clients two identities for one object.
        ASSERT_EQ(q->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
        EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    }
    EXPECT_EQ(outer.refs, 1);
    // Released only after the block above has let go of the interfaces, which brought refs back to
    // 1.
    inner.reset();
    outer.inner = nullptr;
    EXPECT_EQ(liveAutomationObjects(), 0);
    EXPECT_FALSE(quitPosted());
}

// Collects the ids of the viewers running now. The tests compare two such sets to tell the server
// COM started from viewers that were there before.
std::set<DWORD> viewerProcesses() {
    std::set<DWORD> ids;
    ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // The first member is the structure's size, which Process32First requires to be filled in;
    // without it the call fails.
    PROCESSENTRY32 entry = {sizeof entry};
    for (BOOL ok = Process32First(snap.get(), &entry); ok; ok = Process32Next(snap.get(), &entry))
        if (lstrcmpi(entry.szExeFile, TEXT("tvrview.exe")) == 0) ids.insert(entry.th32ProcessID);
    return ids;
}

// The one viewer process started since `before`.
ScopedHandle newViewer(const std::set<DWORD>& before) {
    // Compares against the earlier set, so it has to run after the object was created and while
    // the server still lives. The handle, opened for waiting and for reading the exit code, stays
    // usable after the process has ended. When no new viewer is found the handle is empty, which
    // exitOf turns into 0xBAD.
    std::set<DWORD> now = viewerProcesses();
    DWORD found = 0;
    int count = 0;
    for (DWORD id : now)
        if (!before.count(id)) {
            found = id;
            ++count;
        }
    EXPECT_EQ(count, 1) << "viewer processes started by COM";
    return ScopedHandle(found ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, found) : nullptr);
}

// Waits at most 20 s for the process; its exit code, or 0xDEAD.
DWORD exitOf(const ScopedHandle& process) {
    // 0xBAD stands for no process and 0xDEAD for one still running after the wait; neither can
    // pass for the 0 the tests expect.
    if (!process) return 0xBAD;
    if (WaitForSingleObject(process.get(), 20000) != WAIT_OBJECT_0) return 0xDEAD;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
}

TString viewerPath() { return drivePath(QM_VIEWER); }
TString T(const std::string& utf8) { return toTString(utf8.c_str(), CP_UTF8); }

// Runs a command with its output and errors going into one pipe, collects the text until the pipe
// closes and returns the exit code, or 0xBAD when the process could not be started.
DWORD runToEnd(const TString& commandLine, std::string* output = nullptr) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    // The pipe was made with both ends inheritable, but the child needs only the writing end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    ScopedHandle reader(readEnd), writer(writeEnd);
    STARTUPINFO si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = writer.get();
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    // CreateProcess may write into the command line it is given, so it gets a copy that can be
    // changed.
    TString cmd = commandLine;
    if (!CreateProcess(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0xBAD;
    ScopedHandle thread(pi.hThread), process(pi.hProcess);
    // This process must give up its own writing end. As long as it is open, the pipe never reports
    // its end and the loop below would wait forever after the child has gone.
    writer.reset();
    // Reading comes before waiting for the exit: a child that fills the pipe stops until someone
    // reads, and waiting first would leave both stuck.
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(reader.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    if (output) *output = out;
    return exitOf(process);
}

// A null string is shown as "(null)" so that a check for "" passes only when the server returned a
// real, empty string.
std::string bstrText(BSTR b) { return b ? N(TString(reinterpret_cast<const TCHAR*>(b))) : std::string("(null)"); }

// Owns a BSTR for the length of a call. Used as a temporary argument, it is freed at the end of
// the full statement, after the call has returned, as COM expects of the caller for input strings.
class Bstr {
public:
    explicit Bstr(const TString& s) : b_(SysAllocString(s.c_str())) {}
    ~Bstr() { SysFreeString(b_); }
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

// tvrview.exe registered as the server; the per-user printerName points at
// a printer of this test.
class AutomationServer : public ::testing::Test {
protected:
    // Registration is done once for all tests of the suite, by the viewer itself. If it does not
    // end with 0, COM may have no server to start.
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(runToEnd(TEXT("\"") + viewerPath() + TEXT("\" -RegServer")), 0u);
    }
    static void TearDownTestSuite() {
        runToEnd(TEXT("\"") + viewerPath() + TEXT("\" -UnregServer"));
        CoUninitialize();
    }

    void SetUp() override {
        printer_ = TEXT("qmautomation-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TEXT("Software\\Quiremill\\") + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // Read before the next line overwrites it, so that TearDown can put the user's own value
        // back. "<missing>" stands for a value that did not exist.
        saved_ = rawText(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), handoff::kPrinterName);
        rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), handoff::kPrinterName, printer_.c_str());
        folder_ = TString(tempFolder()) + TEXT("qmautomation-") + decimalText<TCHAR>(GetCurrentProcessId()) + TEXT("\\");
        CreateDirectory(folder_.c_str(), nullptr);
        client_ = folder_ + TEXT("client five.pdf");
        // The tests hand the server a copy, so the shared test document is out of reach of
        // whatever the server does to a file.
        ASSERT_TRUE(writeFileBytes(client_, fileBytes(testDocument("five-pages.pdf"))));
        // The baseline for newViewer, taken before any test creates an object.
        before_ = viewerProcesses();
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        if (saved_ != "<missing>")
            rawSetString(HKEY_CURRENT_USER, TEXT("Software\\Quiremill"), handoff::kPrinterName,
                         toTString(saved_.c_str(), CP_UTF8).c_str());
    }
    static TString tempFolder() {
        TCHAR t[MAX_PATH];
        GetTempPath(MAX_PATH, t);
        return t;
    }
    // Asks for a local server only, so the object must come from another process. On failure the
    // pointer is empty; callers check it before use.
    ScopedComPtr<IQuiremill> create() {
        ScopedComPtr<IQuiremill> q;
        HRESULT hr = CoCreateInstance(CLSID_Quiremill, nullptr, CLSCTX_LOCAL_SERVER, IID_IQuiremill, q.putVoid());
        EXPECT_EQ(hr, S_OK) << std::hex << hr;
        return q;
    }
    // Returns the output and drops the exit status, because some checks want the text of a qpdf
    // run that fails.
    std::string qpdf(const std::string& args) { return runTool("qpdf " + args).output; }

    TString printer_, key_, folder_, client_;
    std::string saved_;
    std::set<DWORD> before_;
};

// Has nothing to fill in or read: the watch is given IDCANCEL to close the wizard with.
void cancelWizard(HWND, void*) {}
// Copies the text of control 202, at most 4095 characters, into the string that out points to.
void readResults(HWND dialog, void* out) {
    TCHAR text[4096] = {};
    GetDlgItemText(dialog, 202, text, 4096);
    *static_cast<std::string*>(out) = N(text);
}

// Drives one document through the whole interface in a fixed order; the page counts and messages
// checked later depend on the calls before them. Most methods report twice: the HRESULT says
// whether the call got through, and the value in r whether the work succeeded.
TEST_F(AutomationServer, EveryMethodFromAnotherProcessAndTheServerEndsOnTheLastRelease) {
    const std::string clientBytes = fileBytes(client_);
    // Written before the server starts. The server has no send method 190, which is what sendEmail
    // further down must fail with.
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("EmailSendMethod"), 190);
    rawSetDword(HKEY_CURRENT_USER, key_.c_str(), TEXT("UserConfirmAttachmentName"), 0);
    // Declared outside the block, so that the process can still be waited for after the last
    // object has gone.
    ScopedHandle server;
    {
        ScopedComPtr<IQuiremill> q = create();
        ASSERT_TRUE(q);
        server = newViewer(before_);
        // Starts at a value that no check expects, so a method that fails to set its result is
        // noticed.
        LONG r = -1;
        int flags = 0;
        BSTR text = nullptr;
        ASSERT_EQ(q->getErrorMessage(&text), S_OK);
        EXPECT_EQ(bstrText(text), "") << "no failure yet: an empty text";
        // A string returned by the server belongs to the client, so every getErrorMessage here is
        // paired with a SysFreeString.
        SysFreeString(text);
        ASSERT_EQ(q->getNumPages(&r), S_OK);
        EXPECT_EQ(r, 0);

        // A file that can't be opened is no COM error: the call itself succeeds, r is 0 and the
        // reason waits in getErrorMessage.
        ASSERT_EQ(q->open(Bstr(folder_ + TEXT("missing.pdf")), &r), S_OK);
        EXPECT_EQ(r, 0);
        q->getErrorMessage(&text);
        EXPECT_NE(bstrText(text).find("unable to load file"), std::string::npos) << bstrText(text);
        SysFreeString(text);

        ASSERT_EQ(q->open(Bstr(client_), &r), S_OK);
        EXPECT_EQ(r, 1);
        q->getNumPages(&r);
        EXPECT_EQ(r, 5);
        // The count is followed by hand: 5 pages less one is 4, page 99 doesn't exist and removes
        // nothing, and the two appended pages make 6.
        q->deletePage(4, &r);
        EXPECT_EQ(r, 1);
        q->deletePage(99, &r);
        EXPECT_EQ(r, 0);
        q->appendFile(Bstr(testDocument("two-pages.pdf")), &r);
        EXPECT_EQ(r, 1);
        q->getNumPages(&r);
        EXPECT_EQ(r, 6);
        q->setStationery(Bstr(testDocument("two-pages.pdf")), 0, -1, 1, &r);
        EXPECT_EQ(r, 1);
        q->setDocInfo(Bstr(TEXT("Title")), Bstr(T("\xc3\x9c" "bersicht")), &r);
        EXPECT_EQ(r, 1);
        q->setDocInfo(Bstr(TEXT("Producer")), Bstr(TEXT("x")), &r);
        EXPECT_EQ(r, 0) << "only the user's fields without force";

        // An unknown paper name must leave the document as it was, still with 6 pages. The same
        // call with A4 brings them down to 3.
        q->applyNup(Bstr(TEXT("NoSuchPaper")), 2, 3, 0, &r);
        EXPECT_EQ(r, 0);
        q->getErrorMessage(&text);
        EXPECT_NE(bstrText(text).find("invalid page size"), std::string::npos) << bstrText(text);
        SysFreeString(text);
        q->getNumPages(&r);
        EXPECT_EQ(r, 6);
        q->applyNup(Bstr(TEXT("A4")), 2, 3, 1, &r);
        EXPECT_EQ(r, 1);
        q->getNumPages(&r);
        EXPECT_EQ(r, 3);
        // A success does not clear the last message, so a client has to judge a call by its result
        // and not by whether a message is there.
        q->getErrorMessage(&text);
        EXPECT_NE(bstrText(text).find("invalid page size"), std::string::npos) << "kept after a success";
        SysFreeString(text);

        // The same inputs as in the PermissionValues test, here to show that the arguments arrive
        // in the right order across processes.
        q->makeEncryptFlags40(1, 0, 1, 0, &flags);
        EXPECT_EQ(flags, -44);
        q->makeEncryptFlags128(0, 0, 0, 0, 1, 0, 0, 0, &flags);
        EXPECT_EQ(flags, -3648);

        TString plain = folder_ + TEXT("saved.pdf");
        q->saveAs(Bstr(plain), &r);
        EXPECT_EQ(r, 1);
        std::string plainHost = unixPath(plain);
        EXPECT_TRUE(qpdfCheckFile(plainHost));
        EXPECT_EQ(qpdf("--show-npages '" + plainHost + "'"), "3\n");
        std::string info = runTool("pdfinfo '" + plainHost + "'").output;
        EXPECT_NE(info.find("Title:           \xc3\x9c" "bersicht\n"), std::string::npos) << info;

        TString locked128 = folder_ + TEXT("locked128.pdf"), locked40 = folder_ + TEXT("locked40.pdf");
        int all128 = 0, print40 = 0;
        q->makeEncryptFlags128(1, 0, 1, 0, 0, 0, 0, 1, &all128);
        // The flags made by the server go back to it unchanged, and qpdf must report the same
        // number as P in the saved file.
        q->saveWithSecurity(Bstr(locked128), Bstr(TEXT("user")), Bstr(TEXT("owner")), all128, 128, &r);
        EXPECT_EQ(r, 1);
        q->makeEncryptFlags40(1, 0, 0, 0, &print40);
        q->saveWithSecurity(Bstr(locked40), Bstr(TEXT("")), Bstr(TEXT("owner")), print40, 40, &r);
        EXPECT_EQ(r, 1);
        std::string e128 = qpdf("--show-encryption --password=user '" + unixPath(locked128) + "'");
        // Revision 3 of the standard security handler goes with the 128-bit key, revision 2 below
        // with the 40-bit one.
        EXPECT_NE(e128.find("R = 3"), std::string::npos) << e128;
        EXPECT_NE(e128.find("P = " + std::to_string(all128)), std::string::npos) << e128;
        EXPECT_NE(qpdf("--show-npages '" + unixPath(locked128) + "'").find("invalid password"), std::string::npos)
            << "no page without the password";
        // No password is passed: the user password of this file is empty, so it opens without one.
        std::string e40 = qpdf("--show-encryption '" + unixPath(locked40) + "'");
        EXPECT_NE(e40.find("R = 2"), std::string::npos) << e40;
        EXPECT_NE(e40.find("P = " + std::to_string(print40)), std::string::npos) << e40;
        EXPECT_TRUE(qpdfCheckFile(unixPath(locked128), "owner"));

        q->arePdfsMaybeEqual(Bstr(plain), Bstr(plain), &r);
        EXPECT_EQ(r, 1);
        q->arePdfsMaybeEqual(Bstr(plain), Bstr(client_), &r);
        EXPECT_EQ(r, 0);

        // The real result of the send; the reason in LastMsg.
        q->sendEmail(&r);
        EXPECT_EQ(r, 0);
        // Read straight from the registry, where the server process left the message under this
        // test's printer key.
        EXPECT_EQ(rawText(HKEY_CURRENT_USER, key_.c_str(), TEXT("LastMsg")), "Error : unknown email method");

        // The merge's methods: the wizard shown by the server and cancelled.
        {
            // The watch has to be in place before startMerge, because the wizard opens during that
            // call and has to be closed for it to return.
            DialogWatch wizard(TEXT("Mail Merge Wizard (Screen 1 of 2)"), 0, IDCANCEL, false, cancelWizard);
            q->startMerge(2, &r);
            wizard.stop();
            EXPECT_TRUE(wizard.found);
        }
        // Cancelling the wizard still counts as success.
        EXPECT_EQ(r, 1);
        q->updateMergeStatus(Bstr(TEXT("printing")), &r);
        EXPECT_EQ(r, 1);
        // The line logged here comes back in the results window as the one email error, though
        // nothing was sent.
        EXPECT_EQ(q->appendToLog(Bstr(TEXT("from the client\r\n")), 1), S_OK);
        std::string results;
        {
            DialogWatch window(TEXT("Quiremill Mail Merge Results"), 0, IDOK, false, readResults, &results);
            EXPECT_EQ(q->sendMergeEmails(), S_OK);
            window.stop();
            EXPECT_TRUE(window.found);
        }
        // rfind with position 0 tests only the start of the text, so whatever follows the logged
        // line is left open.
        EXPECT_EQ(results.rfind("No emails sent.\r\n\r\n1 email error(s):\r\nfrom the client\r\n", 0), 0u) << results;

        // A wait of 0 ms only asks: while the client still holds its object, the server must be
        // running.
        EXPECT_EQ(WaitForSingleObject(server.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    EXPECT_EQ(exitOf(server), 0u) << "the server ends with its last object";
    // Compares contents as well as existence: the deleted page, the stationery and the title must
    // not have reached the file that was opened.
    EXPECT_EQ(fileBytes(client_), clientBytes) << "the client's file is never changed or removed";
}

TEST_F(AutomationServer, TwoObjectsKeepTheServerUntilBothAreGoneAndExitEndsItAtOnce) {
    ScopedHandle server;
    {
        ScopedComPtr<IQuiremill> a = create();
        // The second object must come from the server already running; newViewer fails the test if
        // two processes were started.
        ScopedComPtr<IQuiremill> b = create();
        ASSERT_TRUE(a && b);
        server = newViewer(before_);
        LONG r = -1;
        a->open(Bstr(client_), &r);
        EXPECT_EQ(r, 1);
        // The document was opened through this object. That the other one still counts 5 pages
        // shows the document belongs to the viewer and not to the object that opened it.
        a.reset();
        ASSERT_EQ(b->getNumPages(&r), S_OK) << "the server is still there";
        EXPECT_EQ(r, 5) << "both objects work on the viewer's one document";
    }
    EXPECT_EQ(exitOf(server), 0u);
    EXPECT_TRUE(fileExists(client_)) << "the working copy went, the client's file stays";

    // A new baseline for the second server, now that the first has ended.
    before_ = viewerProcesses();
    ScopedComPtr<IQuiremill> q = create();
    ASSERT_TRUE(q);
    ScopedHandle second = newViewer(before_);
    // The server ends while the client is still waiting for the answer, so COM reports a failed
    // call even though exit did its work.
    EXPECT_NE(q->exit(), S_OK) << "the call does not come back";
    EXPECT_EQ(exitOf(second), 0u);
    q.release();  // its server is gone: nothing to release
}

// Late-bound by name, as script hosts and the Office add-in call it.
TEST_F(AutomationServer, ByNameThroughIDispatch) {
    ScopedHandle server;
    {
        ScopedComPtr<IQuiremill> q = create();
        ASSERT_TRUE(q);
        server = newViewer(before_);
        Disp d = Disp::query(q.get());
        // From here the Disp holds the only reference, so the server's life hangs on the
        // late-bound interface alone.
        q.reset();
        // A failing call throws ComError. Caught here, it becomes a test failure with its text,
        // and the check that the server ends still runs.
        try {
            EXPECT_EQ(d.call("makeEncryptFlags40", {Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(1),
                                                    Variant::fromLong(1)})
                          .toLong(),
                      -4);
            EXPECT_EQ(d.call("open", {Variant::fromWide(client_.c_str())}).toLong(), 1);
            EXPECT_EQ(d.call("getNumPages").toLong(), 5);
            EXPECT_EQ(d.call("getErrorMessage").toWide(), WString());
        } catch (const ComError& e) {
            ADD_FAILURE() << e.text();
        }
    }
    EXPECT_EQ(exitOf(server), 0u);
}

// Wine's own script host creates the object by its ProgID.
TEST_F(AutomationServer, FromWinesScriptHost) {
    TString script = folder_ + TEXT("drive.js");
    std::string js = "var q = new ActiveXObject(\"ObjModel.Quiremill\");\r\n"
                     "WScript.Echo(q.makeEncryptFlags40(1, 0, 1, 0));\r\n"
                     "WScript.Echo(q.makeEncryptFlags128(0, 0, 0, 0, 1, 0, 0, 0));\r\n"
                     "WScript.Echo(q.open(\"" +
                     [&] {
                         // The path ends up inside a JavaScript string literal, where a backslash
                         // starts an escape: C:\a has to be written as C:\\a.
                         std::string p = N(client_), out;
                         for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
                         return out;
                     }() +
                     "\"));\r\n"
                     "WScript.Echo(q.getNumPages());\r\n"
                     "WScript.Echo(\"[\" + q.getErrorMessage() + \"]\");\r\n";
    ASSERT_TRUE(writeFileBytes(script, js));
    std::string out;
    DWORD code = runToEnd(TEXT("cscript.exe \"") + script + TEXT("\""), &out);
    EXPECT_EQ(code, 0u) << out;
    // Carriage returns are dropped so that the output can be compared with plain line ends. The
    // five lines are the two flag values, the result of open, the page count and an empty message
    // between brackets.
    std::string lines;
    for (char c : out)
        if (c != '\r') lines += c;
    EXPECT_EQ(lines, "-44\n-3648\n1\n5\n[]\n");
    // The script's last reference went with the host: so did the server.
    for (DWORD id : viewerProcesses())
        if (!before_.count(id)) {
            // The server may still be closing down when the script host has ended, so its exit is
            // waited for rather than expected at once.
            ScopedHandle left(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
            EXPECT_EQ(exitOf(left), 0u) << "a viewer left running";
        }
}

}  // namespace
