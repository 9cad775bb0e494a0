// tvrscan: pages from a TWAIN source become one PDF file that reaches the
// post-print window through the dispatcher like a printed job. No arguments.
#include "MainFrm.h"

#include <commctrl.h>
#include <objbase.h>

namespace {

int run() {
    MessageLoop loop;
    loop.registerForCurrentThread();
    CMainFrame frame;
    CMainFrame::registerClass();
    if (!frame.create(CMainFrame::kClassName, nullptr, TEXT("tvrscan"), WS_OVERLAPPEDWINDOW)) {
        loop.unregister();
        return 0;
    }
    ShowWindow(frame.hwnd(), SW_HIDE);
    int code = loop.run();
    loop.unregister();
    return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    int code = run();
    CoUninitialize();
    return code;
}
