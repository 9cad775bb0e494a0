// The options sheet's frame: a modal dialog with a tree of page captions on
// the left, the selected page on the right and OK, Cancel and Help below.
// Each page is a child dialog derived from TreePropertyPage.
#pragma once

#include "Dialog.h"
#include "TString.h"

#include <vector>

class TreePropertySheet;

// How the automated page test works a page's window.
class TestHelper {
public:
    static void clickControl(HWND page, int id);
    // Clicks the check box when its state differs from `on`.
    static void setCheck(HWND page, int id, bool on);
};

class TreePropertyPage : public TestHelper {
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
    // Shown at least once in this run of the sheet: only such pages are
    // checked and written by OK.
    bool visited = false;
};

class TreePropertySheet : public Dialog {
public:
    TreePropertySheet();
    bool addPage(TreePropertyPage* page);
    int pageCount() const { return static_cast<int>(pages_.size()); }
    TString caption;
    // 1 for OK, 2 for Cancel, -1 when the dialog cannot be shown.
    INT_PTR run(HWND owner);
    // Selects the page's tree item (and so shows the page).
    void showPage(TreePropertyPage* page);
    TreePropertyPage* currentPage() const { return current_; }
    TreePropertyPage* page(int index) const { return pages_[static_cast<size_t>(index)]; }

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
