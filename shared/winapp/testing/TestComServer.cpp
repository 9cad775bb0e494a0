// A local COM server for the plumbing tests: "-RegServer" and "-UnregServer"
// update the registry from its script and type library; started by COM it
// serves TestServerObject until the last object is released.
#include "ComModule.h"
#include "MessageLoop.h"
#include "TestServerObject.h"

namespace {

const UINT kScripts[] = {100};
const ComModule::ClassEntry kClasses[] = {{&CLSID_TestServer, &ComObject<TestServerObject>::create}};

DWORD g_mainThread = 0;

void quitMainLoop(void*) { PostThreadMessage(g_mainThread, WM_QUIT, 0, 0); }

bool hasWord(const TCHAR* commandLine, const TCHAR* word) {
    int n = lstrlen(word);
    for (const TCHAR* p = commandLine; *p; ++p)
        if ((*p == '-' || *p == '/') &&
            CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, p + 1, n, word, n) == CSTR_EQUAL)
            return true;
    return false;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    const TCHAR* commandLine = GetCommandLine();
    CoInitialize(nullptr);
    comModule().init(instance, kClasses, 1);
    int result = 0;
    if (hasWord(commandLine, TEXT("UnregServer")) || hasWord(commandLine, TEXT("RegServer"))) {
        TString error;
        bool registering = !hasWord(commandLine, TEXT("UnregServer"));
        result = comModule().updateRegistry(kScripts, 1, true, registering, {}, &error) ? 0 : 1;
        if (result) OutputDebugString(error.c_str());
    } else {
        g_mainThread = GetCurrentThreadId();
        comModule().setLastUnlockAction(&quitMainLoop, nullptr);
        if (SUCCEEDED(comModule().registerClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE))) {
            // A server nobody connects to must not stay for ever.
            SetTimer(nullptr, 0, 60000, nullptr);
            MessageLoop loop;
            loop.registerForCurrentThread();
            struct TimeoutFilter : MessageFilter {
                bool preTranslateMessage(MSG* msg) override {
                    if (msg->message == WM_TIMER && !msg->hwnd && comModule().lockCount() == 0) PostQuitMessage(3);
                    return false;
                }
            } timeout;
            loop.addMessageFilter(&timeout);
            result = loop.run();
            comModule().revokeClassObjects();
        } else {
            result = 2;
        }
    }
    comModule().term();
    CoUninitialize();
    return result;
}
