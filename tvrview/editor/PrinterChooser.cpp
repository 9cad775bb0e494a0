/*
 * Lets the user see, add, connect and remove the printers that use the suite's driver. The printer
 * dialog keeps its list box in step with the system by enumerating again on a timer and after each
 * command it carries out. Adding and removing are not done here: a command line goes to
 * tvrsetup.exe, and the list is then read afresh. A name typed for a new printer is first checked
 * against the names of all the printers found, whatever their driver.
 */
#include "PrinterChooser.h"

#include "App.h"
#include "EditorResources.h"
#include "OsVersion.h"
#include "ProgramDirectory.h"
#include "RunProgram.h"
#include "resource.h"

namespace {

const UINT_PTR kRefreshTimer = 1009;

// The invariant locale keeps the result independent of the user's language settings; "Laser" and
// "LASER" count as the same printer.
bool sameNoCase(const TString& a, const TString& b) {
    return CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

}  // namespace

bool PrinterNameList::contains(const TString& name) const {
    for (const TString& n : names)
        if (sameNoCase(n, name)) return true;
    return false;
}

// The enumeration runs inside the constructor, so virtual dispatch stops at this class: an
// override of callback in a class derived from it would not be reached.
AllPrinterList::AllPrinterList() { iteratePrinters(*this); }

bool AllPrinterList::callback(const PRINTER_INFO_2* p) {
    if (p && p->pPrinterName) names.push_back(p->pPrinterName);
    return false;
}

QuiremillPrinterList::QuiremillPrinterList() { iteratePrinters(*this); }

bool QuiremillPrinterList::callback(const PRINTER_INFO_2* p) {
    if (!p || !p->pDriverName || !sameNoCase(p->pDriverName, kSuiteDriverName)) return false;
    const TCHAR* name = p->pPrinterName ? p->pPrinterName : TEXT("");
    const TCHAR* port = p->pPortName ? p->pPortName : TEXT("");
    bool uncName = name[0] == '\\' && name[1] == '\\', uncPort = port[0] == '\\' && port[1] == '\\';
    // A network printer with a local-looking name is listed by its port when that is a UNC path:
    // name "Office" on port "\\srv\laser" gives "\\srv\laser". In the other cases the name itself
    // is kept.
    names.push_back((p->Attributes & PRINTER_ATTRIBUTE_NETWORK) && !uncName && uncPort ? port : name);
    return false;
}

PrinterNameDlg::PrinterNameDlg() : Dialog(IDD_PRINTER_NAME) {}

BOOL PrinterNameDlg::onInitDialog() {
    SetFocus(item(IDC_PRINTER_NEW_NAME));
    // FALSE keeps the dialog manager from moving the focus set above.
    return FALSE;
}

void PrinterNameDlg::onOk() {
    name = itemText(IDC_PRINTER_NEW_NAME);
    // OK with an empty field counts as cancelling.
    if (name.empty()) {
        endDialog(IDCANCEL);
        return;
    }
    // Enumerated at every OK, so a printer added while the dialog was open is noticed; on a clash
    // the dialog stays open for another name.
    AllPrinterList all;
    if (all.contains(name)) {
        MessageBox(hwnd(), loadResourceString(IDS_PRINTER_EXISTS).c_str(), loadResourceString(IDS_ERROR).c_str(),
                   MB_ICONERROR);
        return;
    }
    endDialog(IDOK);
}

PrintersListDlg::PrintersListDlg() : Dialog(IDD_PRINTERS_LIST) {}

BOOL PrintersListDlg::onInitDialog() {
    list_ = item(IDC_PRINTER_LIST);
    if (isWindows9x()) ShowWindow(item(IDC_PRINTER_CONNECT), SW_HIDE);
    refreshList();
    // Every four seconds, to pick up changes made outside this dialog.
    SetTimer(hwnd(), kRefreshTimer, 4000, nullptr);
    return TRUE;
}

void PrintersListDlg::refreshList() {
    QuiremillPrinterList printers;
    int count = int(SendMessage(list_, LB_GETCOUNT, 0, 0));
    // A different count rebuilds the list: with 3 rows and 2 printers it is emptied and both are
    // inserted. When count and names agree nothing is touched, so the selection survives the
    // timer.
    if (count != int(printers.names.size())) SendMessage(list_, LB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < printers.names.size(); ++i) {
        int n = int(SendMessage(list_, LB_GETCOUNT, 0, 0));
        if (int(i) < n) {
            int len = int(SendMessage(list_, LB_GETTEXTLEN, i, 0));
            // One extra character for the terminator LB_GETTEXT writes; an LB_ERR length of -1 is
            // taken as 0.
            TString text(size_t(len > 0 ? len : 0) + 1, 0);
            SendMessage(list_, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&text[0]));
            text.resize(size_t(lstrlen(text.c_str())));
            if (sameNoCase(text, printers.names[i])) continue;
        }
        SendMessage(list_, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(printers.names[i].c_str()));
    }
}

void PrintersListDlg::runSetup(const TString& arguments) {
    TString line;
    if (!buildProgramCommandLine(line, TEXT("tvrsetup.exe"), arguments.c_str(), MAX_PATH, 780)) return;
    HCURSOR before = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    runProgram(line.c_str(), nullptr, true, nullptr, 0);
    SetCursor(before);
}

bool PrintersListDlg::askPrinterName(TString& name) {
    PrinterNameDlg dialog;
    // Falls back to this dialog as the parent when the thread has no active window.
    if (dialog.doModal(GetActiveWindow() ? GetActiveWindow() : hwnd()) != IDOK) return false;
    name = dialog.name;
    return true;
}

bool PrintersListDlg::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_TIMER && wp == kRefreshTimer) {
        refreshList();
        result = 0;
        return true;
    }
    // No return here: the base class still gets WM_DESTROY.
    if (message == WM_DESTROY) KillTimer(hwnd(), kRefreshTimer);
    if (message == WM_COMMAND) {
        switch (LOWORD(wp)) {
        case IDC_PRINTER_CONNECT:
            ConnectToPrinterDlg(hwnd(), 0);
            refreshList();
            return true;
        case IDC_PRINTER_ADD: {
            TString name;
            // A name with a double quote would add switches of its own.
            if (askPrinterName(name) && !name.empty() && checkSetupPrinterName(name.c_str())) {
                // The quotes keep a name with spaces, such as "Front Desk", in one argument.
                runSetup(TEXT("-quiet -addPort -printer=\"") + name + TEXT("\""));
                refreshList();
            }
            return true;
        }
        case IDC_PRINTER_REMOVE: {
            int sel = int(SendMessage(list_, LB_GETCURSEL, 0, 0));
            // LB_GETCURSEL gives -1 when no row is selected.
            if (sel < 0) return true;
            int len = int(SendMessage(list_, LB_GETTEXTLEN, WPARAM(sel), 0));
            if (len <= 0) return true;
            TString text(size_t(len) + 1, 0);
            SendMessage(list_, LB_GETTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(&text[0]));
            text.resize(size_t(lstrlen(text.c_str())));
            if (text.empty() || !checkSetupPrinterName(text.c_str())) return true;
            runSetup(TEXT("-removePrinter -printer=\"") + text + TEXT("\""));
            refreshList();
            return true;
        }
        case IDOK: endDialog(IDOK); return true;
        case IDCANCEL: endDialog(IDCANCEL); return true;
        }
    }
    return Dialog::processMessage(message, wp, lp, result);
}
