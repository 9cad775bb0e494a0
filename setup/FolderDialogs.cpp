/*
 * Lets the user type a folder or pick it from a tree of drives and network resources. SelectDirDlg
 * hands the text of its field to a modal CDlgGetPath and takes the chosen path back on OK. The
 * tree reads one level at a time: expanding an item sends a notification that leads to fill, which
 * asks the disk or the network for its children. Network containers carry a pointer to a record
 * owned by netItems_, while drives, folders and shares carry null. Paths are not stored but
 * rebuilt by pathOf from the items' texts, so those texts must stay usable as path parts.
 */
#include "FolderDialogs.h"

#include "SetupMessages.h"
#include "resource.h"

namespace {

// Images of the tree's bitmap: folders, the drive types (2 to 6) at their
// own numbers, the network at 7 and its resources at 7 + display type.
const int kFolderImage = 0;
const int kOpenFolderImage = 1;
const int kNetworkImage = 7;
const int kImageCount = 19;

const DWORD kEnumBufferSize = 16384;

struct FindCloser {
    static void close(HANDLE h) { FindClose(h); }
};
struct NetEnumCloser {
    static void close(HANDLE h) { WNetCloseEnum(h); }
};

TString textOrEmpty(const TCHAR* s) { return s ? TString(s) : TString(); }
// Keeps a null text null instead of turning it into an empty one. The pointer leads into the
// string's own buffer, so the string must outlive it and stay unchanged.
TCHAR* textOrNull(TString& s, const TCHAR* original) { return original ? &s[0] : nullptr; }

}  // namespace

NetResourceCopy::NetResourceCopy(const NETRESOURCE& from)
    : res(from),
      local_(textOrEmpty(from.lpLocalName)),
      remote_(textOrEmpty(from.lpRemoteName)),
      comment_(textOrEmpty(from.lpComment)),
      provider_(textOrEmpty(from.lpProvider)) {
    // The copied record still points at the caller's texts, so each pointer is turned to the
    // string held here. A plain copy of this object would point into the first one's strings,
    // which is why copying is deleted.
    res.lpLocalName = textOrNull(local_, from.lpLocalName);
    res.lpRemoteName = textOrNull(remote_, from.lpRemoteName);
    res.lpComment = textOrNull(comment_, from.lpComment);
    res.lpProvider = textOrNull(provider_, from.lpProvider);
}

// Without a container the search starts from the resources in the computer's own network context;
// with one it lists what lies below it. The container is copied because WNetOpenEnum takes a
// pointer to a non-const record.
bool enumerateNetwork(const NETRESOURCE* container, NetResources& out) {
    NETRESOURCE parent = {};
    if (container) parent = *container;
    ScopedOwner<HANDLE, NetEnumCloser> e;
    if (WNetOpenEnum(container ? RESOURCE_GLOBALNET : RESOURCE_CONTEXT, RESOURCETYPE_ANY, 0,
                     container ? &parent : nullptr, e.put()) != NO_ERROR)
        return false;
    // NETRESOURCE-aligned room; the texts follow the records in it.
    std::vector<NETRESOURCE> buffer(kEnumBufferSize / sizeof(NETRESOURCE) + 1);
    for (;;) {
        // 0xFFFFFFFF asks for as many entries as fit. The call writes to both variables, so they
        // are set anew for each round.
        DWORD count = 0xFFFFFFFF;
        DWORD size = kEnumBufferSize;
        // The normal end of the entries and a failure midway both stop the loop here; what was
        // gathered so far is kept and the result is still true.
        if (WNetEnumResource(e.get(), &count, buffer.data(), &size) != NO_ERROR) break;
        // The texts point into the buffer, which the next round overwrites, so each entry is
        // copied at once.
        for (DWORD i = 0; i < count; ++i) out.push_back(std::make_unique<NetResourceCopy>(buffer[i]));
    }
    return true;
}

// --- the folder tree ---------------------------------------------------------

CDlgGetPath::CDlgGetPath(const TString& initialPath, NetworkEnumerator network)
    : Dialog(IDD_GET_PATH), path_(initialPath), network_(std::move(network)) {
    // The tree view's window class must be registered before the dialog is created from its
    // template, or the creation fails.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&icc);
}

CDlgGetPath::~CDlgGetPath() {
    // While the members still live: destroying the window reads them.
    if (hwnd() && !isModal()) DestroyWindow(hwnd());
}

HWND CDlgGetPath::tree() const { return item(IDC_GET_PATH_TREE); }

// TVI_ROOT is a marker and not a real item, so the top level's first item needs a call of its own.
HTREEITEM CDlgGetPath::firstChild(HTREEITEM parent) const {
    return parent == TVI_ROOT ? TreeView_GetRoot(tree()) : TreeView_GetChild(tree(), parent);
}

// "WINDOWS" shows as "Windows", while "MyApps" stays as it is. pathOf builds paths from these
// changed texts, which works because Windows compares file names without regard to case.
TString CDlgGetPath::displayName(const TString& name) {
    if (name.empty()) return name;
    for (TCHAR c : name)
        if (IsCharLower(c)) return name;
    TString out = name;
    CharLowerBuff(&out[0], static_cast<DWORD>(out.size()));
    CharUpperBuff(&out[0], 1);
    return out;
}

HTREEITEM CDlgGetPath::insert(HTREEITEM parent, const TString& text, int image, int selectedImage,
                              NetResourceCopy* net) {
    TString shown = displayName(text);
    TVINSERTSTRUCT is = {};
    is.hParent = parent;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
    // The tree keeps its own copy of the text, so the local string may go when this returns.
    is.item.pszText = &shown[0];
    is.item.iImage = image;
    is.item.iSelectedImage = selectedImage;
    // Every item may have children until it is opened.
    is.item.cChildren = 1;
    is.item.lParam = reinterpret_cast<LPARAM>(net);
    return TreeView_InsertItem(tree(), &is);
}

// Null for drives, folders and shares, but also for the "Network Neighborhood" item, so callers
// test for that one separately. The pointer stays owned by netItems_.
NetResourceCopy* CDlgGetPath::netOf(HTREEITEM it) const {
    TVITEM ti = {};
    ti.mask = TVIF_PARAM | TVIF_HANDLE;
    ti.hItem = it;
    if (!it || !TreeView_GetItem(tree(), &ti)) return nullptr;
    return reinterpret_cast<NetResourceCopy*>(ti.lParam);
}

TString CDlgGetPath::textOf(HTREEITEM it) const {
    TCHAR text[MAX_PATH + 1] = {};
    TVITEM ti = {};
    ti.mask = TVIF_TEXT | TVIF_HANDLE;
    ti.hItem = it;
    ti.pszText = text;
    ti.cchTextMax = MAX_PATH;
    if (!TreeView_GetItem(tree(), &ti)) return TString();
    return text;
}

// Walks from the item up to the top and puts each text in front. Folder "sub" in share "docs" of
// "\\srv" grows from "sub\" to "docs\sub\" and ends as "\\srv\docs\sub\"; a drive alone gives
// "C:\".
TString CDlgGetPath::pathOf(HTREEITEM it) const {
    if (!it || it == neighborhood_ || netOf(it)) return TString();
    TString path;
    for (HTREEITEM i = it; i; i = TreeView_GetParent(tree(), i)) {
        if (i == neighborhood_) return TString();
        // A network item's remote name ("\\server") is the whole start of
        // the path: the domains above it are no part of it.
        if (NetResourceCopy* net = netOf(i)) return textOrEmpty(net->res.lpRemoteName) + TEXT("\\") + path;
        path = textOf(i) + TEXT("\\") + path;
    }
    return path;
}

BOOL CDlgGetPath::onInitDialog() {
    images_.reset(ImageList_LoadBitmap(GetModuleHandle(nullptr), MAKEINTRESOURCE(IDB_FOLDER_IMAGES), 17, 1,
                                       RGB(255, 255, 255)));
    TreeView_SetImageList(tree(), images_.get(), TVSIL_NORMAL);
    for (TCHAR letter = TEXT('A'); letter <= TEXT('Z'); ++letter) {
        const TCHAR root[] = {letter, TEXT(':'), TEXT('\\'), 0};
        UINT type = GetDriveType(root);
        // A letter without a drive gives type 1 and no item. The type serves as the image number
        // as well. Only "C:" of "C:\" is taken as text, since pathOf adds the "\".
        if (type >= DRIVE_REMOVABLE && type <= DRIVE_RAMDISK)
            insert(TVI_ROOT, TString(root, 2), static_cast<int>(type), static_cast<int>(type), nullptr);
    }
    // Must be set before openAlong runs: that uses it for paths beginning with "\\", and fill
    // compares items with it.
    neighborhood_ = insert(TVI_ROOT, TEXT("Network Neighborhood"), kNetworkImage, kNetworkImage, nullptr);
    EnableWindow(item(IDOK), FALSE);
    openAlong(path_);
    return TRUE;
}

// Opens the tree part by part: "C:\Temp\new" expands "C:", then "Temp" below it, then "new". It
// stops at the first part with no matching item, so the deepest folder that was found ends up
// selected.
void CDlgGetPath::openAlong(const TString& path) {
    HTREEITEM current = TVI_ROOT;
    size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        size_t end = path.find(TEXT('\\'), start);
        if (end == TString::npos) end = path.size();
        TString part = path.substr(start, end - start);
        start = end + 1;
        HTREEITEM next = nullptr;
        if (part.empty()) {
            // "\\server\share": the network; other empty parts (doubled or
            // trailing "\") name nothing.
            if (!first) continue;
            next = neighborhood_;
        } else {
            for (HTREEITEM c = firstChild(current); c && !next; c = TreeView_GetNextSibling(tree(), c))
                if (lstrcmpi(textOf(c).c_str(), part.c_str()) == 0) next = c;
        }
        first = false;
        if (!next) break;
        // The first expansion sends TVN_ITEMEXPANDING, which fills in the children. The next round
        // needs them to find its part.
        TreeView_Expand(tree(), next, TVE_EXPAND);
        current = next;
    }
    if (current != TVI_ROOT) {
        TreeView_SelectItem(tree(), current);
        TreeView_EnsureVisible(tree(), current);
    }
}

void CDlgGetPath::fill(HTREEITEM it) {
    // An item that has children is not read again, so folders created later do not appear below it
    // while the dialog is open.
    if (TreeView_GetChild(tree(), it)) return;
    HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    NetResourceCopy* net = netOf(it);
    if (it == neighborhood_ || net) fillNetwork(it, net ? &net->res : nullptr);
    else fillFolder(it);
    // Nothing was found, so the item loses the expand button that insert gave it on trust.
    if (!TreeView_GetChild(tree(), it)) {
        TVITEM ti = {};
        ti.mask = TVIF_CHILDREN | TVIF_HANDLE;
        ti.hItem = it;
        ti.cChildren = 0;
        TreeView_SetItem(tree(), &ti);
    }
    // Selecting the expanded item raises TVN_SELCHANGED, which brings the shown path and the OK
    // button into line with it.
    if (TreeView_GetSelection(tree()) != it) TreeView_SelectItem(tree(), it);
    SetCursor(previous);
}

void CDlgGetPath::fillNetwork(HTREEITEM it, const NETRESOURCE* container) {
    NetResources found;
    if (!network_ || !network_(container, found)) return;
    for (std::unique_ptr<NetResourceCopy>& r : found) {
        const NETRESOURCE& res = r->res;
        TString name = res.lpRemoteName && *res.lpRemoteName ? res.lpRemoteName : textOrEmpty(res.lpComment);
        // At most two leading "\" go, so "\\server" shows as "server". The full remote name stays
        // in the record for pathOf.
        for (int i = 0; i < 2 && !name.empty() && name[0] == TEXT('\\'); ++i) name.erase(0, 1);
        if (res.dwDisplayType == RESOURCEDISPLAYTYPE_SHARE) {
            // A share is a folder: "server\share" shows as "share".
            size_t slash = name.find(TEXT('\\'));
            insert(it, slash == TString::npos ? name : name.substr(slash + 1), kFolderImage, kOpenFolderImage,
                   nullptr);
            continue;
        }
        int image = kNetworkImage + static_cast<int>(res.dwDisplayType);
        // With 19 images the last number is 18, so display type 11 still has its own image and 12
        // falls back to the network's.
        if (image >= kImageCount) image = kNetworkImage;
        // The pointer is taken before the move empties r. Moving the owner does not move the
        // record, so the item's pointer stays good even when netItems_ grows.
        NetResourceCopy* kept = r.get();
        netItems_.push_back(std::move(r));
        insert(it, name, image, image, kept);
    }
}

void CDlgGetPath::fillFolder(HTREEITEM it) {
    TString dir = pathOf(it);
    if (dir.empty()) return;
    WIN32_FIND_DATA found;
    ScopedOwner<HANDLE, FindCloser> find(FindFirstFile((dir + TEXT("*.*")).c_str(), &found));
    if (find.get() == INVALID_HANDLE_VALUE) {
        // A failed search gives no handle to close, so the owner lets go of the value before its
        // destructor would pass it to FindClose.
        find.release();
        return;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (lstrcmp(found.cFileName, TEXT(".")) == 0 || lstrcmp(found.cFileName, TEXT("..")) == 0) continue;
        insert(it, found.cFileName, kFolderImage, kOpenFolderImage, nullptr);
    } while (FindNextFile(find.get(), &found));
}

void CDlgGetPath::selectionChanged(HTREEITEM selected) {
    // The network and its computers are no folders.
    TString path = pathOf(selected);
    EnableWindow(item(IDOK), !path.empty());
    setItemText(IDC_GET_PATH_SHOWN, path.c_str());
}

void CDlgGetPath::onOk() {
    // Enter reaches here even while OK is disabled.
    if (IsWindowEnabled(item(IDOK))) endDialog(IDOK);
}

bool CDlgGetPath::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_NOTIFY) {
        auto* nm = reinterpret_cast<NMTREEVIEW*>(lp);
        if (nm->hdr.idFrom != IDC_GET_PATH_TREE) return false;
        if (nm->hdr.code == TVN_ITEMEXPANDING) {
            if (nm->action & TVE_EXPAND) fill(nm->itemNew.hItem);
            // FALSE lets the expansion go on; TRUE would forbid it.
            result = FALSE;
            return true;
        }
        if (nm->hdr.code == TVN_SELCHANGED) {
            selectionChanged(nm->itemNew.hItem);
            return true;
        }
        return false;
    }
    if (message == WM_DESTROY) {
        // The tree still exists here, since a parent gets WM_DESTROY before its children are
        // destroyed. The path must be read before netItems_ is cleared, because pathOf follows the
        // items' pointers into it. This runs however the dialog ends, so path() means a choice
        // only after IDOK.
        path_ = pathOf(TreeView_GetSelection(tree()));
        TreeView_SetImageList(tree(), nullptr, TVSIL_NORMAL);
        netItems_.clear();
        return false;
    }
    return Dialog::processMessage(message, wp, lp, result);
}

// --- the directory chooser ---------------------------------------------------

SelectDirDlg::SelectDirDlg(NetworkEnumerator network) : Dialog(IDD_SELECT_DIR), network_(std::move(network)) {}

void SelectDirDlg::exchangeData(DataExchange& dx) { dx.text(IDC_SELECT_DIR_PATH, directory, MAX_PATH - 1); }

// A cancelled tree leaves the field as it was. A chosen path arrives with a trailing "\", which
// onOk takes off.
void SelectDirDlg::browse() {
    CDlgGetPath tree(itemText(IDC_SELECT_DIR_PATH), network_);
    if (tree.doModal(hwnd()) == IDOK) setItemText(IDC_SELECT_DIR_PATH, tree.path().c_str());
}

void SelectDirDlg::onOk() {
    if (!doDataExchange(true)) return;
    if (!directory.empty() && directory.back() == TEXT('\\')) directory.pop_back();
    // "\" alone names no folder either.
    if (directory.empty()) {
        showSetupMessage(TEXT("%s"), setupString(IDS_NO_DIRECTORY_SELECTED).c_str());
        // WM_NEXTDLGCTL moves the focus to the field and keeps the default button's state right,
        // which SetFocus alone would not. The dialog stays open for another try.
        SendMessage(hwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item(IDC_SELECT_DIR_PATH)), TRUE);
        return;
    }
    endDialog(IDOK);
}

bool SelectDirDlg::processMessage(UINT message, WPARAM wp, LPARAM lp, LRESULT& result) {
    if (message == WM_COMMAND && LOWORD(wp) == IDC_SELECT_DIR_BROWSE && HIWORD(wp) == BN_CLICKED) {
        browse();
        return true;
    }
    return Dialog::processMessage(message, wp, lp, result);
}
