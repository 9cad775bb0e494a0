// The printer chooser: the lists of all printers and of the suite's
// printers, and the add/remove dialog that runs setup for each change and
// refreshes itself every 4 seconds.
#pragma once

#include "Dialog.h"
#include "PrinterAccess.h"
#include "TString.h"

#include <vector>

class PrinterNameList {
public:
    virtual ~PrinterNameList() = default;
    // Case ignored.
    bool contains(const TString& name) const;
    std::vector<TString> names;
};

// Every printer of the enumeration (local printers and connections).
class AllPrinterList : public PrinterNameList, public PrinterIteratorCallback {
public:
    AllPrinterList();
    bool callback(const PRINTER_INFO_2* printer) override;
};

// The suite's printers; a network connection whose name is no "\\" path
// while its port is one is listed by its port.
class QuiremillPrinterList : public PrinterNameList, public PrinterIteratorCallback {
public:
    QuiremillPrinterList();
    bool callback(const PRINTER_INFO_2* printer) override;
};

class PrinterNameDlg : public Dialog {
public:
    PrinterNameDlg();
    TString name;

protected:
    BOOL onInitDialog() override;
    void onOk() override;
};

class PrintersListDlg : public Dialog {
public:
    PrintersListDlg();
    void refreshList();
    // tvrsetup.exe of the program directory with the arguments, waited for.
    virtual void runSetup(const TString& arguments);
    // Tests answer the name prompt themselves.
    virtual bool askPrinterName(TString& name);

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    HWND list_ = nullptr;
};
