// The directory chooser: an edit field for the folder with a Browse button
// that opens a tree of the drives, their folders and the network.
#pragma once

#include "Dialog.h"
#include "Handles.h"
#include "TString.h"

#include <commctrl.h>
#include <winnetwk.h>

#include <functional>
#include <memory>
#include <vector>

// One network resource as the enumeration gave it, with texts of its own.
struct NetResourceCopy {
    explicit NetResourceCopy(const NETRESOURCE& from);
    NetResourceCopy(const NetResourceCopy&) = delete;
    NetResourceCopy& operator=(const NetResourceCopy&) = delete;
    NETRESOURCE res;  // its texts point into the members below

private:
    TString local_, remote_, comment_, provider_;
};

using NetResources = std::vector<std::unique_ptr<NetResourceCopy>>;

// The resources below `container` (null: the network's top), through
// WNetOpenEnum and WNetEnumResource. False when the enumeration could not
// be opened.
using NetworkEnumerator = std::function<bool(const NETRESOURCE* container, NetResources& out)>;
bool enumerateNetwork(const NETRESOURCE* container, NetResources& out);

struct ImageListCloser {
    static void close(HIMAGELIST list) { ImageList_Destroy(list); }
};
using ScopedImageList = ScopedOwner<HIMAGELIST, ImageListCloser>;

// The folder tree: OK gives the selected folder with a trailing "\".
class CDlgGetPath : public Dialog {
public:
    explicit CDlgGetPath(const TString& initialPath, NetworkEnumerator network = enumerateNetwork);
    ~CDlgGetPath() override;
    // The selected item's folder when the dialog ended.
    const TString& path() const { return path_; }
    // The tree's text shown for a name: one without lower-case letters gets
    // its first letter upper case and the rest lower case.
    static TString displayName(const TString& name);

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    BOOL onInitDialog() override;
    void onOk() override;

private:
    HWND tree() const;
    HTREEITEM firstChild(HTREEITEM parent) const;
    HTREEITEM insert(HTREEITEM parent, const TString& text, int image, int selectedImage, NetResourceCopy* net);
    void fill(HTREEITEM it);
    void fillNetwork(HTREEITEM it, const NETRESOURCE* container);
    void fillFolder(HTREEITEM it);
    void openAlong(const TString& path);
    void selectionChanged(HTREEITEM selected);
    NetResourceCopy* netOf(HTREEITEM it) const;
    TString textOf(HTREEITEM it) const;
    // The folder of a folder item with a trailing "\"; empty for the network's items.
    TString pathOf(HTREEITEM it) const;

    TString path_;
    NetworkEnumerator network_;
    HTREEITEM neighborhood_ = nullptr;
    ScopedImageList images_;
    NetResources netItems_;  // the item data of the network's items
};

// Asks for a folder to install to; OK gives it without a trailing "\".
class SelectDirDlg : public Dialog {
public:
    explicit SelectDirDlg(NetworkEnumerator network = enumerateNetwork);
    TString directory;

protected:
    bool processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) override;
    void exchangeData(DataExchange& dx) override;
    void onOk() override;

private:
    void browse();
    NetworkEnumerator network_;
};
