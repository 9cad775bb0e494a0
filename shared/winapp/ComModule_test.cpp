/*
 * Tests the module object with a class served inside the test process and with a separate server
 * program. The fixture sets up comModule() with the in-process class and a counter for the
 * last-unlock action, and undoes both after each test. Objects are called through IDispatch by
 * callLong, so the checks on their results also cover name lookup and argument passing. The local
 * server test changes HKEY_CLASSES_ROOT and relies on the server's own switches to register and to
 * clean up.
 */
#include "ComModule.h"
#include "ComObject.h"
#include "Handles.h"
#include "testing/TestServerObject.h"

#include "testing/ChildProcess.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

namespace {

// Reset in SetUp, since the module object and this counter are shared by the tests of the process.
int g_lastUnlocks = 0;
void countLastUnlock(void*) { ++g_lastUnlocks; }

// The module keeps a pointer to this table, so it must outlive each init() to term() span.
const ComModule::ClassEntry kInproc[] = {{&CLSID_InprocTest, &ComObject<TestServerObject>::create}};

class ComModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        comModule().init(GetModuleHandle(nullptr), kInproc, 1);
        comModule().setLastUnlockAction(&countLastUnlock, nullptr);
        g_lastUnlocks = 0;
    }
    void TearDown() override {
        // The action is taken off first, so an unlock during the teardown is not counted.
        comModule().setLastUnlockAction(nullptr, nullptr);
        // term() revokes class objects that a failed test left registered, which must happen while
        // COM is still initialised.
        comModule().term();
        CoUninitialize();
    }
};

// Calls a method by name and returns its long result. A name that cannot be found gives -1000 and
// a failed call -2000, so a failing check shows which step went wrong. The values a and b are sent
// only when args is true.
long callLong(IDispatch* d, const char* name, long a = 0, long b = 0, bool args = false) {
    DISPID id = 0;
    WString wide = toWideString(name);
    LPOLESTR names[] = {&wide[0]};
    if (FAILED(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return -1000;
    VARIANT argv[2];
    VariantInit(&argv[0]);
    VariantInit(&argv[1]);
    V_VT(&argv[0]) = VT_I4;  // last argument first
    // For add(40, 2) argv[0] holds 2 and argv[1] holds 40, as IDispatch expects arguments in
    // reverse.
    V_I4(&argv[0]) = b;
    V_VT(&argv[1]) = VT_I4;
    V_I4(&argv[1]) = a;
    DISPPARAMS params = {args ? argv : nullptr, nullptr, args ? 2u : 0u, 0};
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    if (FAILED(hr)) return -2000;
    return V_I4(&result);
}

TEST_F(ComModuleTest, FactoryObjectsAndServerLocksKeepTheCount) {
    ScopedComPtr<IClassFactory> factory;
    ASSERT_EQ(comModule().getClassObject(CLSID_InprocTest, IID_IClassFactory, factory.putVoid()), S_OK);
    ScopedComPtr<IDispatch> a;
    ScopedComPtr<IDispatch> b;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, a.putVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestServer, b.putVoid()), S_OK);
    // Two objects make 2: the factory held here adds nothing to the count.
    EXPECT_EQ(comModule().lockCount(), 2);
    EXPECT_EQ(comModule().canUnloadNow(), S_FALSE);
    // The dispatch side comes from the type library in this module's resources.
    EXPECT_EQ(callLong(a.get(), "add", 40, 2, true), 42);
    EXPECT_EQ(callLong(a.get(), "lockCount"), 2);
    // Takes the count to 3. Releasing both objects leaves 1, so the action has not run yet;
    // unlocking brings it to 0 and runs it once.
    factory->LockServer(TRUE);
    a.reset();
    b.reset();
    EXPECT_EQ(g_lastUnlocks, 0);
    EXPECT_EQ(comModule().lockCount(), 1);
    factory->LockServer(FALSE);
    EXPECT_EQ(g_lastUnlocks, 1);
    EXPECT_EQ(comModule().canUnloadNow(), S_OK);

    // The factory merely serves as some outer object here. With IID_IDispatch the factory itself
    // refuses the aggregation, while with IID_IUnknown the refusal comes from the create function.
    IUnknown* outer = factory.get();
    // Starts as a non-null value, so that the null check below proves the failed call cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(comModule().lockCount(), 0) << "a refused object leaves no lock";
    factory.reset();

    // This class has a server elsewhere but no entry in kInproc, so the lookup runs through the
    // table without a match.
    EXPECT_EQ(comModule().getClassObject(CLSID_TestServer, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ComModuleTest, RegisteredClassObjectsServeCoCreateInstance) {
    ASSERT_EQ(comModule().registerClassObjects(CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), S_OK);
    ScopedComPtr<IDispatch> d;
    ASSERT_EQ(CoCreateInstance(CLSID_InprocTest, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.putVoid()), S_OK);
    // The same process id shows that the object was made here and not in a server process.
    EXPECT_EQ(callLong(d.get(), "processId"), static_cast<long>(GetCurrentProcessId()));
    // Releases the object before its class is revoked; the pointer is then free for the second
    // attempt.
    d.reset();
    comModule().revokeClassObjects();
    EXPECT_FALSE(comModule().classObjectsRegistered());
    EXPECT_NE(CoCreateInstance(CLSID_InprocTest, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.putVoid()), S_OK);
}

// Keys that the server is expected to create with -RegServer and to remove with -UnregServer.
const TCHAR kClsidKey[] = TEXT("CLSID\\{48074E45-4FDE-4126-9C35-879CFBB0CED6}");
const TCHAR kLibKey[] = TEXT("TypeLib\\{0C783249-A91B-4A50-9F59-F3FE2410D73B}");

TEST_F(ComModuleTest, LocalServerRegistersServesAndEndsWithItsLastObject) {
    TString server = testProgramFolder() + TEXT(QM_TEST_SERVER);
    // Registration must be finished, with exit code 0, before CoCreateInstance can find the server
    // in the registry.
    ASSERT_EQ(finishChild(startChild(toTString(QM_TEST_SERVER).c_str(), TEXT("-RegServer")), 30000), 0u);
    TString localServer = TString(kClsidKey) + TEXT("\\LocalServer32");
    std::string path = rawText(HKEY_CLASSES_ROOT, localServer.c_str(), nullptr);
    // Looks just for the program's name, as the folder in front of it depends on where the test
    // runs.
    EXPECT_NE(path.find(QM_TEST_SERVER), std::string::npos) << path;
    EXPECT_EQ(rawText(HKEY_CLASSES_ROOT, TEXT("QmWinappTest.Server\\CLSID"), nullptr),
              "{48074E45-4FDE-4126-9C35-879CFBB0CED6}");
    EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, kLibKey));

    ScopedComPtr<IDispatch> first;
    ScopedComPtr<IDispatch> second;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, first.putVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, second.putVoid()), S_OK);
    long pid = callLong(first.get(), "processId");
    EXPECT_NE(pid, static_cast<long>(GetCurrentProcessId()));
    EXPECT_EQ(callLong(second.get(), "processId"), pid) << "one server process for both objects";
    // The count is read inside the server: its two objects, while this process's own module has
    // none.
    EXPECT_EQ(callLong(first.get(), "lockCount"), 2);
    EXPECT_EQ(callLong(first.get(), "add", 2, 3, true), 5);
    // Opened while the objects still hold the server, so the handle keeps referring to that
    // process after it ends. SYNCHRONIZE is enough for waiting.
    ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    ASSERT_TRUE(process.valid());
    first.reset();
    // Here the timeout is the success: with the count down from 2 to 1 the server has to keep
    // running for the whole half second.
    EXPECT_EQ(WaitForSingleObject(process.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "one object still lives";
    second.reset();
    // Up to 20 seconds for the server to end by itself; the wait returns as soon as it does.
    EXPECT_EQ(WaitForSingleObject(process.get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0));

    // Run after the server has ended; the checks below expect its own keys gone.
    ASSERT_EQ(finishChild(startChild(toTString(QM_TEST_SERVER).c_str(), TEXT("-UnregServer")), 30000), 0u);
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kClsidKey));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("QmWinappTest.Server")));
    EXPECT_FALSE(rawKeyExists(HKEY_CLASSES_ROOT, kLibKey));
    EXPECT_TRUE(rawKeyExists(HKEY_CLASSES_ROOT, TEXT("CLSID"))) << "NoRemove keeps the shared key";
}

}  // namespace
