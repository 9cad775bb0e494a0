// The directory chooser and its folder tree as real windows: the drives and
// the network in the tree, the tree opened along the starting folder, what
// each dialog gives back, the network's items from a scripted enumeration;
// the agreement dialog's picture; setup's dialogs and messages in every
// language it ships.
#include "AgreementDialog.h"
#include "FolderDialogs.h"
#include "Language.h"
#include "SetupMessages.h"
#include "resource.h"
#include "testing/ChildProcess.h"
#include "testing/RecordingReporter.h"
#include "testing/Screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Code page 1252 is named outright, so an expected text can spell an umlaut as one byte, such as
// \xe4.
std::string N(const TString& s) { return fromTString(s.c_str(), 1252); }

// The buffer starts zeroed, so a control that does not exist reads as "", the same as an empty
// one. Text past 511 characters is cut.
std::string itemText(HWND dialog, int id) {
    TCHAR text[512] = {};
    GetDlgItemText(dialog, id, text, 512);
    return N(text);
}

// --- the tree's items ---------------------------------------------------------

struct TreeItem {
    HTREEITEM handle;
    std::string text;
    int image;
    // The item's own cChildren, which puts the plus sign beside it. It can be 1 while no item is
    // below yet; childrenOf tells what is really there.
    int children;
};

TreeItem itemOf(HWND tree, HTREEITEM h) {
    TCHAR text[MAX_PATH] = {};
    TVITEM ti = {};
    ti.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_CHILDREN | TVIF_HANDLE;
    ti.hItem = h;
    ti.pszText = text;
    ti.cchTextMax = MAX_PATH;
    TreeView_GetItem(tree, &ti);
    return {h, N(text), ti.iImage, ti.cChildren};
}

// One level only, in the tree's order. A null parent means the roots.
std::vector<TreeItem> childrenOf(HWND tree, HTREEITEM parent) {
    std::vector<TreeItem> out;
    HTREEITEM h = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
    for (; h; h = TreeView_GetNextSibling(tree, h)) out.push_back(itemOf(tree, h));
    return out;
}

// The comparison is exact, case included, and the first match wins. The null of a failed search
// must not be passed on unchecked as a parent: childrenOf and childNamed would then look among the
// roots.
HTREEITEM childNamed(HWND tree, HTREEITEM parent, const std::string& text) {
    for (const TreeItem& i : childrenOf(tree, parent))
        if (i.text == text) return i.handle;
    return nullptr;
}

// The brackets keep names with spaces apart: "[a b]" is one item, "[a][b]" two. No items give "".
std::string namesOf(const std::vector<TreeItem>& items) {
    std::string s;
    for (const TreeItem& i : items) s += "[" + i.text + "]";
    return s;
}

// The user's way of opening an item: the tree asks its owner first.
void expand(HWND tree, HTREEITEM h) { TreeView_Expand(tree, h, TVE_EXPAND); }
// The tree tells the dialog of the new selection before this call returns, so the shown path and
// the OK button can be checked right after it.
void select(HWND tree, HTREEITEM h) { TreeView_SelectItem(tree, h); }

// A folder right below the drive (the temp folder lies deep in the profile).
class FolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Parents stand before their children, because CreateDirectory makes only the last level
        // of a path. The results are not checked: folders left by a broken-off run make the calls
        // fail and serve just as well.
        for (const TCHAR* d : {TEXT("C:\\QMFOLDERTREE"), TEXT("C:\\QMFOLDERTREE\\UPPER"),
                               TEXT("C:\\QMFOLDERTREE\\Mixed Case"), TEXT("C:\\QMFOLDERTREE\\Mixed Case\\inner")})
            CreateDirectory(d, nullptr);
        // The file is there to show that the tree lists folders only. It is opened without
        // sharing, so the handle has to be closed at the end of SetUp before TearDown can delete
        // it.
        ScopedHandle file(CreateFile(TEXT("C:\\QMFOLDERTREE\\a file.txt"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     0, nullptr));
        // This also proves that the top folder exists, which the loop above did not check.
        EXPECT_TRUE(file.valid());
    }
    void TearDown() override {
        // The file goes first and the folders from the innermost outwards: RemoveDirectory takes
        // only an empty folder.
        DeleteFile(TEXT("C:\\QMFOLDERTREE\\a file.txt"));
        for (const TCHAR* d : {TEXT("C:\\QMFOLDERTREE\\Mixed Case\\inner"), TEXT("C:\\QMFOLDERTREE\\Mixed Case"),
                               TEXT("C:\\QMFOLDERTREE\\UPPER"), TEXT("C:\\QMFOLDERTREE")})
            RemoveDirectory(d);
    }
};

// Shows the tree modeless and hands it to `check`; the dialog's path after
// it is gone is the result.
TString runTree(const TString& initial, const NetworkEnumerator& network,
                const std::function<void(HWND dialog, HWND tree)>& check, const char* shot = nullptr) {
    CDlgGetPath dlg(initial, network);
    if (!dlg.create(nullptr)) {
        // The check is not run in this case, and the empty result makes a test that compares the
        // path fail as well.
        ADD_FAILURE() << "the folder tree did not open";
        return TString();
    }
    ShowWindow(dlg.hwnd(), SW_SHOW);
    UpdateWindow(dlg.hwnd());
    // No message loop runs while the check works. Opening and selecting items goes through sent
    // messages, so the dialog has answered when each call returns.
    check(dlg.hwnd(), GetDlgItem(dlg.hwnd(), IDC_GET_PATH_TREE));
    if (shot) {
        // Nobody dispatches paint messages here, so the dialog and its controls are painted at
        // once; otherwise the picture could show an older state.
        RedrawWindow(dlg.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        EXPECT_TRUE(captureWindowOnScreen(dlg.hwnd()).writeBmp(artifactPath(shot))) << shot;
    }
    // The command goes straight to the dialog and arrives even while the OK button is disabled.
    // Tests about a disabled OK therefore check the button itself and not the result.
    SendMessage(dlg.hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // OK may have destroyed the window already. The path is kept in the object, which outlives it.
    if (IsWindow(dlg.hwnd())) DestroyWindow(dlg.hwnd());
    return dlg.path();
}

TEST_F(FolderTree, DrivesAndTheNetworkAreTheRootsAndTheStartingFolderIsOpened) {
    // The roots are worked out from the machine the test runs on, in the order of the letters, so
    // the test holds whatever drives there are.
    std::string expectedRoots;
    std::vector<int> expectedImages;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const TCHAR root[] = {static_cast<TCHAR>(letter), TEXT(':'), TEXT('\\'), 0};
        UINT type = GetDriveType(root);
        // GetDriveType gives 0 for an unknown type and 1 for a root that does not exist; 2 to 6
        // are real drives, from removable to RAM disk.
        if (type < 2 || type > 6) continue;
        expectedRoots += std::string("[") + letter + ":]";
        // The drive type is itself the image's index: a hard disk is DRIVE_FIXED, 3, and has image
        // 3.
        expectedImages.push_back(static_cast<int>(type));
    }
    expectedRoots += "[Network Neighborhood]";
    // The network's image follows the drive types, which end at 6.
    expectedImages.push_back(7);
    // The fixture's folders lie on C:, so without that drive the rest would fail for the wrong
    // reason.
    ASSERT_NE(expectedRoots.find("[C:]"), std::string::npos);

    // The starting folder is typed in lower case while the disk has upper case, so "Upper" in the
    // tree can only come from the name on the disk.
    TString result = runTree(TEXT("c:\\qmfoldertree\\upper"), enumerateNetwork, [&](HWND dialog, HWND tree) {
        std::vector<TreeItem> roots = childrenOf(tree, nullptr);
        EXPECT_EQ(namesOf(roots), expectedRoots);
        // Both sizes bound the loop: when the names above already differ, the images must not be
        // read past the shorter list.
        for (size_t i = 0; i < roots.size() && i < expectedImages.size(); ++i)
            EXPECT_EQ(roots[i].image, expectedImages[i]) << roots[i].text;

        // Opened along the path, whatever its case; names without a
        // lower-case letter shown capitalised; no files.
        HTREEITEM c = childNamed(tree, nullptr, "C:");
        HTREEITEM top = childNamed(tree, c, "Qmfoldertree");
        // A failed ASSERT leaves only this lambda. runTree still presses OK and destroys the
        // window.
        ASSERT_NE(top, nullptr) << namesOf(childrenOf(tree, c));
        std::vector<TreeItem> below = childrenOf(tree, top);
        // UPPER and Mixed Case; a third item would be the file.
        EXPECT_EQ(below.size(), 2u) << namesOf(below);
        HTREEITEM upper = childNamed(tree, top, "Upper");
        ASSERT_NE(upper, nullptr) << namesOf(below);
        EXPECT_NE(childNamed(tree, top, "Mixed Case"), nullptr) << namesOf(below);
        EXPECT_EQ(TreeView_GetSelection(tree), upper);
        // The path is put together from the names as displayed, not as stored on the disk, and
        // ends in a backslash.
        EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), "C:\\Qmfoldertree\\Upper\\");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        // Opened, it has nothing below it: no children any more.
        EXPECT_EQ(itemOf(tree, upper).children, 0);

        // A folder not yet opened shows its children when opened, and is selected.
        HTREEITEM mixed = childNamed(tree, top, "Mixed Case");
        // Not opened yet, so it still carries the sign of having children, unlike UPPER above.
        EXPECT_EQ(itemOf(tree, mixed).children, 1);
        expand(tree, mixed);
        EXPECT_EQ(namesOf(childrenOf(tree, mixed)), "[inner]");
        // The selection was on Upper; opening another item moves it there, and the shown path with
        // it.
        EXPECT_EQ(TreeView_GetSelection(tree), mixed);
        EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), "C:\\Qmfoldertree\\Mixed Case\\");
        select(tree, childNamed(tree, mixed, "inner"));
        EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), "C:\\Qmfoldertree\\Mixed Case\\inner\\");

        // This machine has no network: the neighbourhood opens empty and
        // is no folder to choose.
        HTREEITEM network = childNamed(tree, nullptr, "Network Neighborhood");
        expand(tree, network);
        EXPECT_TRUE(childrenOf(tree, network).empty());
        EXPECT_EQ(itemOf(tree, network).children, 0);
        // The selection moves to an item even when nothing was found below it, and OK is disabled
        // to match.
        EXPECT_EQ(TreeView_GetSelection(tree), network);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), "");

        // Goes back to a real folder, so that the OK sent by runTree has a path to give.
        select(tree, childNamed(tree, mixed, "inner"));
    }, "setup-folder-tree.bmp");
    EXPECT_EQ(N(result), "C:\\Qmfoldertree\\Mixed Case\\inner\\");
}

TEST_F(FolderTree, ChoosingTheDriveGivesItsRootAndAPathNotFoundOpensAsFarAsItGoes) {
    // The drive is accepted with or without its backslash. In the third path "missing" stops the
    // search at Qmfoldertree, although an UPPER does exist there: a level is not skipped to find a
    // later one. The last case counts on the machine having no drive Q:.
    struct Case {
        const TCHAR* initial;
        const char* selected;  // null: nothing opened
    } cases[] = {
        {TEXT("C:"), "C:\\"},
        {TEXT("C:\\"), "C:\\"},
        {TEXT("C:\\QMFOLDERTREE\\missing\\UPPER"), "C:\\Qmfoldertree\\"},
        {TEXT(""), nullptr},
        {TEXT("Q:\\nowhere"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.initial));
        runTree(c.initial, enumerateNetwork, [&](HWND dialog, HWND tree) {
            if (c.selected) {
                EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), c.selected);
                EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
                return;
            }
            // A root that was opened has items below it, so a missing first child on every root
            // shows that the start opened nothing.
            for (const TreeItem& root : childrenOf(tree, nullptr))
                EXPECT_EQ(TreeView_GetChild(tree, root.handle), nullptr) << root.text << " was opened";
        });
    }
    // Two backslashes begin at the network, which is no folder.
    runTree(TEXT("\\\\server\\share"), enumerateNetwork, [&](HWND dialog, HWND tree) {
        // The server's name is not searched for; the selection stays on the network item itself.
        EXPECT_EQ(itemOf(tree, TreeView_GetSelection(tree)).text, "Network Neighborhood");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), "");
    });
    // Nothing is opened at the start here, so the result comes from the selection alone. Unlike
    // the chooser's stored directory, it keeps the drive's backslash.
    TString root = runTree(TEXT(""), enumerateNetwork, [](HWND, HWND tree) {
        select(tree, childNamed(tree, nullptr, "C:"));
    });
    EXPECT_EQ(N(root), "C:\\");
}

// --- the network, scripted -------------------------------------------------------

// A small network: a workgroup with a server that shares two folders and
// has a resource known only by its comment.
struct ScriptedNetwork {
    std::vector<std::string> asked;  // the container of each enumeration ("" the top)
    // When set, the enumeration of \\beta fails. Otherwise it succeeds with nothing found.
    bool failServer = false;

    // NETRESOURCE has pointers to non-const text, hence the casts. The callers pass literals,
    // which last as long as the program, so the pointers stay good.
    static NETRESOURCE resource(DWORD displayType, const TCHAR* remote, const TCHAR* comment) {
        NETRESOURCE r = {};
        r.dwScope = RESOURCE_GLOBALNET;
        r.dwType = RESOURCETYPE_ANY;
        r.dwDisplayType = displayType;
        r.lpRemoteName = const_cast<TCHAR*>(remote);
        r.lpComment = const_cast<TCHAR*>(comment);
        r.lpProvider = const_cast<TCHAR*>(TEXT("Scripted Network"));
        return r;
    }
    NetworkEnumerator enumerator() {
        // The function holds a pointer to this object, so the ScriptedNetwork must outlive the
        // dialog that uses it.
        return [this](const NETRESOURCE* container, NetResources& out) {
            // No container, or one without a remote name, stands for the top of the network.
            std::string name = container && container->lpRemoteName ? N(container->lpRemoteName) : "";
            asked.push_back(name);
            std::vector<NETRESOURCE> found;
            if (name.empty()) {
                found.push_back(resource(RESOURCEDISPLAYTYPE_DOMAIN, TEXT("WORKGROUP"), nullptr));
            } else if (name == "WORKGROUP") {
                found.push_back(resource(RESOURCEDISPLAYTYPE_SERVER, TEXT("\\\\ALPHA"), TEXT("Print server")));
                found.push_back(resource(RESOURCEDISPLAYTYPE_SERVER, TEXT("\\\\beta"), nullptr));
            } else if (name == "\\\\ALPHA") {
                found.push_back(resource(RESOURCEDISPLAYTYPE_SHARE, TEXT("\\\\ALPHA\\DOCS"), nullptr));
                found.push_back(resource(RESOURCEDISPLAYTYPE_SHARE, TEXT("\\\\ALPHA\\Drivers"), nullptr));
                found.push_back(resource(RESOURCEDISPLAYTYPE_GENERIC, TEXT(""), TEXT("Printer room")));
            } else if (name == "\\\\beta") {
                // False means the enumeration could not be opened, which is not the same as true
                // with an empty list.
                if (failServer) return false;
            }
            // Each entry goes out as an object of its own, since the local list ends with this
            // call. A name the script does not know gives success and no entries.
            for (const NETRESOURCE& r : found) out.push_back(std::make_unique<NetResourceCopy>(r));
            return true;
        };
    }
};

TEST(FolderTreeNetwork, ServersAreNoFoldersTheirSharesAreAndTheirPathsStartAtTheServer) {
    ScriptedNetwork net;
    net.failServer = true;
    TString result = runTree(TEXT(""), net.enumerator(), [&](HWND dialog, HWND tree) {
        HTREEITEM hood = childNamed(tree, nullptr, "Network Neighborhood");
        expand(tree, hood);
        std::vector<TreeItem> domains = childrenOf(tree, hood);
        // Names are capitalised here as for folders: WORKGROUP is shown as Workgroup.
        ASSERT_EQ(namesOf(domains), "[Workgroup]");
        // Network items take their image from 7 plus the display type: a domain is 1 and has image
        // 8, a server is 2 and has image 9.
        EXPECT_EQ(domains[0].image, 7 + RESOURCEDISPLAYTYPE_DOMAIN);
        expand(tree, domains[0].handle);
        std::vector<TreeItem> servers = childrenOf(tree, domains[0].handle);
        // The leading backslashes are not shown, and ALPHA goes by its name although it also has a
        // comment.
        ASSERT_EQ(namesOf(servers), "[Alpha][beta]");
        EXPECT_EQ(servers[0].image, 7 + RESOURCEDISPLAYTYPE_SERVER);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));

        expand(tree, servers[0].handle);
        std::vector<TreeItem> shares = childrenOf(tree, servers[0].handle);
        // The comment stands in only where the remote name is empty, as for "Printer room".
        ASSERT_EQ(namesOf(shares), "[Docs][Drivers][Printer room]");
        // A share is a folder to the user and has image 0, not 7 + 3.
        EXPECT_EQ(shares[0].image, 0);
        // The generic type is 0, so this comes to 7, the image of the network item itself.
        EXPECT_EQ(shares[2].image, 7 + RESOURCEDISPLAYTYPE_GENERIC);
        select(tree, shares[1].handle);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
        // The path begins at the server and leaves out the workgroup above it. The server keeps
        // its capitals here, although the tree shows it as Alpha.
        EXPECT_EQ(itemText(dialog, IDC_GET_PATH_SHOWN), "\\\\ALPHA\\Drivers\\");
        select(tree, shares[2].handle);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));

        // An enumeration that cannot be opened leaves the item empty.
        expand(tree, servers[1].handle);
        EXPECT_TRUE(childrenOf(tree, servers[1].handle).empty());
        EXPECT_EQ(itemOf(tree, servers[1].handle).children, 0);

        select(tree, shares[0].handle);
    }, "setup-folder-tree-network.bmp");
    // The last part is the name as displayed: the share \\ALPHA\DOCS gives "Docs".
    EXPECT_EQ(N(result), "\\\\ALPHA\\Docs\\");
    // Each container was asked about once, in the order of opening. Selecting a share asks
    // nothing, and a second enumeration of the same item would show up as an extra entry.
    std::vector<std::string> asked = {"", "WORKGROUP", "\\\\ALPHA", "\\\\beta"};
    EXPECT_EQ(net.asked, asked);
}

TEST(FolderTreeNetwork, NamesWithoutLowerCaseLettersAreCapitalised) {
    // Only the first character of the whole name keeps its capital, not that of each word:
    // "PROGRAM FILES" becomes "Program files". A digit in front uses up that place, so "123_AB"
    // becomes "123_ab". One lower-case letter anywhere leaves the name alone, and the umlaut must
    // count as a letter.
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {{"WINDOWS", "Windows"}, {"C:", "C:"}, {"PROGRAM FILES", "Program files"}, {"Mixed", "Mixed"},
                 {"lower", "lower"}, {"123_AB", "123_ab"}, {"", ""}, {"\xc4RGER", "\xc4rger"}};
    for (const Case& c : cases)
        EXPECT_EQ(N(CDlgGetPath::displayName(toTString(c.name, 1252))), c.shown) << c.name;
}

// --- the directory chooser ----------------------------------------------------------

// Acts on this thread's folder tree once the chooser's Browse button has
// opened it (a thread timer runs inside the modal loop); gives up after 10 s.
class TreeWatch {
public:
    // The action and the counters are static, because a timer callback gets no pointer of the
    // caller's. Only one watch may exist at a time; a new one starts them afresh.
    explicit TreeWatch(std::function<void(HWND dialog, HWND tree)> act) {
        act_ = std::move(act);
        seen_ = false;
        ticks_ = 0;
        // Without a window the timer's messages go to the thread, and whichever loop dispatches
        // them calls tick. Windows chooses the id, which KillTimer needs later.
        timer_ = SetTimer(nullptr, 0, 50, tick);
    }
    ~TreeWatch() {
        // The timer stops before the action is dropped. The action may refer to locals of the
        // test, so it must not outlive the watch.
        KillTimer(nullptr, timer_);
        act_ = nullptr;
    }
    // True after giving up too; that case has recorded its own failure.
    bool seen() const { return seen_; }

private:
    static BOOL CALLBACK findTree(HWND w, LPARAM found) {
        // The dialog is known by a control with the tree's id that really is a tree view, as
        // another window may use the same id for something else.
        HWND tree = GetDlgItem(w, IDC_GET_PATH_TREE);
        TCHAR cls[32] = {};
        if (tree) GetClassName(tree, cls, 32);
        // An invisible dialog is passed over until a later tick, so the action finds it on the
        // screen.
        if (tree && lstrcmp(cls, WC_TREEVIEW) == 0 && IsWindowVisible(w)) {
            *reinterpret_cast<HWND*>(found) = w;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        if (!act_ || seen_) return;
        HWND dialog = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), findTree, reinterpret_cast<LPARAM>(&dialog));
        if (dialog) {
            // Set before acting: a message loop run by the action would let the timer tick again,
            // and the action must happen once only.
            seen_ = true;
            act_(dialog, GetDlgItem(dialog, IDC_GET_PATH_TREE));
        } else if (++ticks_ > 200) {
            ADD_FAILURE() << "no folder tree of this thread appeared in 10 s";
            seen_ = true;
        }
    }
    static std::function<void(HWND, HWND)> act_;
    static bool seen_;
    static int ticks_;
    UINT_PTR timer_;
};
std::function<void(HWND, HWND)> TreeWatch::act_;
bool TreeWatch::seen_ = false;
int TreeWatch::ticks_ = 0;

// The chooser shown modeless with a text in its field, as if the user had typed it.
struct Chooser {
    explicit Chooser(const TCHAR* text) {
        EXPECT_TRUE(dlg.create(nullptr));
        ShowWindow(dlg.hwnd(), SW_SHOW);
        // After create, so that the text replaces whatever the dialog put into the field itself.
        SetDlgItemText(dlg.hwnd(), IDC_SELECT_DIR_PATH, text);
    }
    // Returns when the dialog has dealt with the button. For Browse that is only after the folder
    // tree has closed again.
    void press(int id) { SendMessage(dlg.hwnd(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    SelectDirDlg dlg;
};

TEST(SelectDir, AnEmptyFolderIsRefusedAndOneTrailingBackslashRemoved) {
    // Exactly one backslash goes: "D:\Apps\\" keeps one of its two. The check for an empty folder
    // counts after the removal, so a lone "\" is refused like "".
    struct Case {
        const TCHAR* typed;
        const char* stored;  // null: refused
    } cases[] = {
        {TEXT(""), nullptr},     {TEXT("\\"), nullptr},           {TEXT("C:\\"), "C:"},
        {TEXT("C:"), "C:"},      {TEXT("D:\\Apps\\\\"), "D:\\Apps\\"}, {TEXT("\\\\server\\share\\"), "\\\\server\\share"},
        {TEXT("C:\\Program Files\\Quiremill"), "C:\\Program Files\\Quiremill"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.typed));
        // Catches the message instead of showing a box that would wait for a user, so it has to be
        // there before OK is pressed.
        RecordingReporter boxes;
        Chooser ch(c.typed);
        ch.press(IDOK);
        if (c.stored) {
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_FALSE(IsWindow(ch.dlg.hwnd()));
            EXPECT_EQ(N(ch.dlg.directory), c.stored);
        } else {
            // An ASSERT, because the next lines read the first box.
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, "You have not selected a directory.");
            EXPECT_EQ(boxes.boxes[0].caption, "Message");
            EXPECT_TRUE(IsWindow(ch.dlg.hwnd()));
            // The user is taken back to the field that has to be filled in.
            EXPECT_EQ(GetFocus(), GetDlgItem(ch.dlg.hwnd(), IDC_SELECT_DIR_PATH));
            // A refused dialog is still open; this closes it before the next case.
            ch.press(IDCANCEL);
        }
    }
}

TEST_F(FolderTree, BrowseOpensTheTreeOnTheTypedFolderAndOkPutsTheChoiceIntoTheField) {
    Chooser ch(TEXT("C:\\QMFOLDERTREE\\Mixed Case"));
    {
        // Cancel leaves the field as it was.
        TreeWatch watch([](HWND dialog, HWND) { PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
        // The call stays in the tree's modal loop until the watch closes the tree, so the watch
        // has to be set up first.
        ch.press(IDC_SELECT_DIR_BROWSE);
        EXPECT_TRUE(watch.seen());
    }
    // The typed spelling is kept; the tree's "Qmfoldertree" would show that the choice had been
    // taken over.
    EXPECT_EQ(itemText(ch.dlg.hwnd(), IDC_SELECT_DIR_PATH), "C:\\QMFOLDERTREE\\Mixed Case");
    std::string shownAtStart;
    {
        TreeWatch watch([&](HWND dialog, HWND tree) {
            shownAtStart = itemText(dialog, IDC_GET_PATH_SHOWN);
            select(tree, childNamed(tree, nullptr, "C:"));
            // The modal loop waits while the action runs, so the new selection is painted here
            // before the picture is taken.
            RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            EXPECT_TRUE(captureWindowOnScreen(dialog).writeBmp(artifactPath("setup-select-dir-tree.bmp")));
            // Posted rather than sent, so the dialog closes only after the action has returned to
            // the modal loop.
            PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        });
        ch.press(IDC_SELECT_DIR_BROWSE);
        EXPECT_TRUE(watch.seen());
    }
    EXPECT_EQ(shownAtStart, "C:\\Qmfoldertree\\Mixed Case\\");
    EXPECT_EQ(itemText(ch.dlg.hwnd(), IDC_SELECT_DIR_PATH), "C:\\");
    RedrawWindow(ch.dlg.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(captureWindowOnScreen(ch.dlg.hwnd()).writeBmp(artifactPath("setup-select-dir.bmp")));
    ch.press(IDOK);
    EXPECT_FALSE(IsWindow(ch.dlg.hwnd()));
    // The field holds "C:\" as the tree gave it; the chooser's OK takes off the backslash.
    EXPECT_EQ(N(ch.dlg.directory), "C:");
}

// --- the agreement dialog's picture -------------------------------------------------

bool closeTo(COLORREF a, COLORREF b, int tolerance) {
    // The channels are bytes but are subtracted as int, so a negative difference comes out right.
    // The tolerance is inclusive and holds for each channel by itself.
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

TEST(AgreementPicture, ThePictureShowsStretchedWithWhiteAsTheButtonFace) {
    // The control needs a visible parent on the screen to be painted and captured.
    HWND host = CreateWindow(TEXT("Static"), TEXT(""), WS_POPUP | WS_VISIBLE, 10, 10, 200, 200, nullptr, nullptr,
                             nullptr, nullptr);
    HWND control = CreateWindow(TEXT("Static"), TEXT(""), WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 150, 120, host,
                                nullptr, nullptr, nullptr);
    {
        // The block ends the picture while its control still exists; the host and the control are
        // destroyed after it.
        CBitmapPicture picture;
        picture.subclass(control);
        ASSERT_TRUE(picture.setBitmap(IDB_AGREEMENT_PICTURE));
        BITMAP info = {};
        GetObject(picture.bitmap(), sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 96);
        EXPECT_EQ(info.bmHeight, 96);
        COLORREF face = GetSysColor(COLOR_BTNFACE);
        {
            ScopedCreatedDC dc(CreateCompatibleDC(nullptr));
            // A bitmap can be selected into only one device context at a time, so this scope must
            // end before the control paints. The selection is undone before the context is
            // deleted, as the later object goes first.
            ScopedSelect selected(dc.get(), picture.bitmap());
            int white = 0;
            // Every pixel is counted, as white is to be replaced throughout the picture and not
            // only at its edge.
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 96; ++x) white += GetPixel(dc.get(), x, y) == RGB(255, 255, 255);
            EXPECT_EQ(white, 0);
            EXPECT_EQ(GetPixel(dc.get(), 1, 1), face);
        }
        InvalidateRect(control, nullptr, TRUE);
        Screenshot shot = captureClientArea(control);
        ASSERT_EQ(shot.width, 150);
        EXPECT_TRUE(shot.writeBmp(artifactPath("setup-agreement-picture.bmp")));
        // The corner is background; the red band (x 20-60, y 66-78 of 96)
        // lands stretched at 150/95 and 120/95.
        EXPECT_TRUE(closeTo(shot.pixel(2, 2), face, 8)) << std::hex << shot.pixel(2, 2);
        // The middle of the band, (40, 72), lands at 40 * 150 / 95 = 63 and 72 * 120 / 95 = 90,
        // well inside the stretched band, where its edges do not matter.
        EXPECT_TRUE(closeTo(shot.pixel(40 * 150 / 95, 72 * 120 / 95), RGB(185, 30, 40), 24))
            << std::hex << shot.pixel(40 * 150 / 95, 72 * 120 / 95);
        // A change of the system colours reloads it.
        SendMessage(control, WM_SYSCOLORCHANGE, 0, 0);
        // Only that there still is a picture is checked; its handle may be another one after the
        // reload.
        EXPECT_NE(picture.bitmap(), nullptr);
        // No bitmap has this id, and the failure must be reported by the return value.
        EXPECT_FALSE(picture.setBitmap(9999));
    }
    DestroyWindow(host);
}

// --- every language ---------------------------------------------------------------------

// Texts cut off or controls outside the dialog.
std::string layoutProblems(HWND dialog) {
    // One line for each problem, "" when there is none, so that a failed comparison prints the
    // whole list.
    std::string problems;
    RECT client;
    GetClientRect(dialog, &client);
    ScopedWindowDC dc(dialog);
    for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        // A control also counts as invisible while its dialog is hidden, so the dialog must be
        // shown first or nothing is checked.
        if (!IsWindowVisible(w)) continue;
        TCHAR cls[64] = {};
        GetClassName(w, cls, 64);
        TCHAR text[512] = {};
        GetWindowText(w, text, 512);
        RECT r;
        GetWindowRect(w, &r);
        // Taken as two points, the rectangle's corners go from screen to client coordinates and
        // can be compared with the client area, which starts at 0, 0.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        std::string what = N(cls) + " " + std::to_string(GetDlgCtrlID(w)) + " \"" + N(text) + "\"";
        if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
            problems += what + " outside the dialog\n";
        LONG style = GetWindowLong(w, GWL_STYLE);
        bool button = lstrcmpi(cls, TEXT("Button")) == 0;
        // The left, centred and right text types are 0 to 2; icons, frames and the other kinds lie
        // above and have no text to measure.
        bool label = lstrcmpi(cls, TEXT("Static")) == 0 && (style & SS_TYPEMASK) <= SS_RIGHT;
        if (!text[0] || !(button || label)) continue;
        // A control without a font of its own answers null, and the stock font is measured
        // instead. The width is only right in the font the control draws with.
        HFONT font = reinterpret_cast<HFONT>(SendMessage(w, WM_GETFONT, 0, 0));
        ScopedSelect selected(dc.get(), font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
        SIZE size = {};
        GetTextExtentPoint32(dc.get(), text, lstrlen(text), &size);
        int type = style & BS_TYPEMASK;
        int room = r.right - r.left;
        // A check box loses the mark and a gap of 4, another button 8 for its borders: a button 75
        // wide has 67 left for its text. A label has its full width.
        if (button) room -= (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 8;
        if (size.cx > room) problems += what + " cut off: needs " + std::to_string(size.cx) + " of " + std::to_string(room) + "\n";
    }
    return problems;
}

TEST(SetupLanguages, EveryDialogInEveryLanguageWithItsTextsInside) {
    struct Lang {
        const char* code;
        LANGID id;
        const char* chooserCaption;
        const char* treeCaption;
        const char* accept;
    } langs[] = {
        {"EN", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), "Select a directory to install to", "Choose a directory",
         "I Accept"},
        {"DE", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "Installationsverzeichnis ausw\xe4hlen", "Verzeichnis w\xe4hlen",
         "Ich stimme zu"},
        {"FR", MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), "S\xe9lectionnez le r\xe9pertoire d'installation",
         "Choisissez un r\xe9pertoire", "J'accepte"},
        {"ES", MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN), "Seleccione el directorio de instalaci\xf3n",
         "Elija un directorio", "Acepto"},
    };
    // The settings come from a file in the temp folder, apart from any real setup file.
    TString ini = tempPath(TEXT("qmlanguages.ini"));
    SetupConfig config;
    resetSetupConfig(config, SystemFamily::nt2000, "C:\\drivers", fromTString(ini.c_str()));
    // Kept and put back at the end, so that the tests after this one run in the locale they
    // started with.
    LCID previous = GetThreadLocale();
    for (const Lang& l : langs) {
        SCOPED_TRACE(l.code);
        for (UINT id : {IDD_AGREEMENT, IDD_SELECT_DIR, IDD_GET_PATH})
            EXPECT_NE(FindResourceEx(nullptr, RT_DIALOG, MAKEINTRESOURCE(id), l.id), nullptr) << "dialog " << id;
        // The language has to be set before the dialogs are created, as their texts are loaded
        // then.
        setLanguage(toTString(l.code).c_str(), nullptr, nullptr);
        auto look = [&](Dialog& dlg, const char* caption, const char* name) {
            ASSERT_TRUE(dlg.create(nullptr));
            ShowWindow(dlg.hwnd(), SW_SHOW);
            UpdateWindow(dlg.hwnd());
            TCHAR shown[256] = {};
            GetWindowText(dlg.hwnd(), shown, 256);
            EXPECT_EQ(N(shown), caption);
            EXPECT_EQ(layoutProblems(dlg.hwnd()), "") << name;
            RedrawWindow(dlg.hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            // Language and dialog are both in the name, so the twelve pictures do not overwrite
            // each other.
            std::string file = std::string("setup-") + name + "-" + l.code + ".bmp";
            EXPECT_TRUE(captureWindowOnScreen(dlg.hwnd()).writeBmp(artifactPath(file.c_str())));
        };
        {
            // Each dialog has its own block and is gone before the next one opens and before the
            // language changes.
            CAgreementDlg agreement(config);
            look(agreement, "Quiremill", "agreement");
            // The caption is the same in every language, so the button's text has to show that the
            // right translation was loaded.
            EXPECT_EQ(itemText(agreement.hwnd(), IDOK), l.accept);
        }
        {
            SelectDirDlg chooser;
            look(chooser, l.chooserCaption, "select-dir");
        }
        {
            CDlgGetPath tree(TEXT("C:\\"));
            look(tree, l.treeCaption, "folder-tree");
        }
    }
    SetThreadLocale(previous);
}

// The format's %-fields in order: a translation with another set would
// read arguments that are not there.
std::string fieldsOf(const std::string& format) {
    // "%d of %5.1f" gives "%d %5.1f ". The order counts, since the arguments are read in the order
    // of the fields.
    std::string fields;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // j passes over flags, width, precision and the letter l and stops at the conversion
        // character, so "%ld" and "%d" count as different fields.
        size_t j = i + 1;
        while (j < format.size() && std::string("-+ #0123456789.l").find(format[j]) != std::string::npos) ++j;
        // A lone % at the end of the text has no conversion character and adds nothing.
        if (j < format.size()) fields += format.substr(i, j - i + 1) + " ";
        // The search goes on behind the conversion character, so "%%" is one field and its second
        // % does not begin another.
        i = j;
    }
    return fields;
}

TEST(SetupLanguages, EveryMessageInEveryLanguageWithTheSameFields) {
    const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    const LANGID others[] = {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH),
                             MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MEXICAN)};
    HINSTANCE module = GetModuleHandle(nullptr);
    int messages = 0;
    std::string missing;
    // The ids have gaps; the English text decides which of them are messages.
    for (UINT id = 1; id < 100; ++id) {
        TCHAR en[1024] = {};
        if (loadStringForLanguage(module, id, english, en, 1024) <= 0) continue;
        ++messages;
        for (LANGID lang : others) {
            TCHAR text[1024] = {};
            if (loadStringForLanguage(module, id, lang, text, 1024) <= 0) {
                // Collected rather than failed one by one, so that a single failure lists every
                // missing translation.
                missing += "string " + std::to_string(id) + " in language " + std::to_string(lang) + "\n";
                continue;
            }
            EXPECT_EQ(fieldsOf(N(text)), fieldsOf(N(en))) << "string " << id << " in " << lang << ": " << N(text);
        }
    }
    EXPECT_EQ(missing, "");
    // Without a lower limit the test would also pass if no string could be loaded at all.
    EXPECT_GE(messages, 30);
    // The texts the Parts give, in English.
    std::map<UINT, std::string> given = {{IDS_NO_DIRECTORY_SELECTED, "You have not selected a directory."},
                                         {IDS_COPYING_FILES, "Copying files..."},
                                         {IDS_NEED_ADMINISTRATOR, "You must have Administrator permissions to install Quiremill."},
                                         {IDS_UNINSTALL_FAILED, "The un-install failed."}};
    setSetupLanguage(TEXT("EN"));
    for (const auto& g : given) EXPECT_EQ(N(setupString(g.first)), g.second) << g.first;
    setSetupLanguage(TEXT("DE"));
    EXPECT_EQ(N(setupString(IDS_NO_DIRECTORY_SELECTED)), "Sie haben kein Verzeichnis ausgew\xe4hlt.");
    // The language holds for every later setupString call, so German must not be left behind for
    // other tests.
    setSetupLanguage(nullptr);
}

}  // namespace
