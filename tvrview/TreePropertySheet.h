// The options sheet's frame: a modal dialog with a tree of page captions on
// the left, the selected page on the right and OK, Cancel and Help below.
// Each page is a child dialog derived from TreePropertyPage.
#pragma once

#include "Dialog.h"
#include "TString.h"

#include <vector>

class TreePropertySheet;

class TreePropertyPage {
public:
    virtual ~TreePropertyPage() = default;
    virtual void hook1() {}
    // The page's modeless child dialog with the sheet's window as parent.
    virtual HWND createPage(HWND sheet) = 0;
    // Writes the page's values; 0 when the page refused to write.
    virtual int save() = 0;
    virtual void help() = 0;
    virtual void hook2() {}
    // False keeps the sheet on this page (the page has told the user why).
    virtual bool canLeave() { return true; }

    HWND pageWindow = nullptr;
    TreePropertySheet* sheet = nullptr;
};

class TreePropertySheet : public Dialog {
public:
    TreePropertySheet();
    bool addPage(TreePropertyPage* page);
    int pageCount() const { return static_cast<int>(pages_.size()); }
    TString caption;
    // 1 for OK, 2 for Cancel, -1 when the dialog cannot be shown.
    INT_PTR run(HWND owner);

protected:
    BOOL onInitDialog() override;
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void onOk() override;

private:
    TreePropertyPage* pageOfSelection() const;
    void select(TreePropertyPage* page);
    std::vector<TreePropertyPage*> pages_;
    TreePropertyPage* current_ = nullptr;
};
