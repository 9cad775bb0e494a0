/*
 * Builds a toolbar whose buttons refer to labels and images by index, and passes clicks on
 * configured buttons to a COM object. Toolbar::create comes first, because it makes the window and
 * the three image lists that the add methods fill; setImageLists hands those lists to the control.
 * CustomButtons::load reads names and image references from the options, and addToToolbar pairs
 * them by position into buttons with ids from ID_CUSTOM_FIRST up. clickCustomButton needs neither
 * class: it asks the control for the label by command id and looks up the handler at each click.
 */
#include "CustomButtons.h"

#include "App.h"
#include "Handles.h"
#include "ObjModel.h"
#include "resource.h"

#include <oleauto.h>

namespace {

// Pixels of this colour become transparent in the image lists, so a bitmap filled with it shows
// nothing.
const COLORREF kMask = RGB(255, 0, 255);

// Empty parts are kept, so "a,,b" gives three parts and "a," gives two. The names and the image
// references are matched by position, and dropping an empty part would shift all that follow. An
// empty text gives no parts at all.
std::vector<TString> splitAtCommas(const TString& text) {
    std::vector<TString> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == TString::npos ? TString::npos : comma - start));
        if (comma == TString::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Room for 10 images at first, growing by one at a time.
HIMAGELIST makeList() { return ImageList_Create(32, 32, ILC_COLORDDB | ILC_MASK, 10, 1); }

// Adds the bitmap; one that could not be had adds an empty image instead,
// so that the images after it keep the indexes their buttons were given.
void addMasked(HIMAGELIST list, HBITMAP bitmap) {
    if (!list) return;
    if (bitmap && ImageList_AddMasked(list, bitmap, kMask) >= 0) return;
    ScopedWindowDC screen(nullptr);
    ScopedGdiObj<HBITMAP> blank(CreateCompatibleBitmap(screen.get(), 32, 32));
    ScopedCreatedDC dc(CreateCompatibleDC(screen.get()));
    // The selection lasts only for this block: a bitmap still selected into a device context must
    // not be passed to ImageList_AddMasked.
    if (blank.get() && dc.get()) {
        ScopedSelect select(dc.get(), blank.get());
        ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(kMask));
        RECT r = {0, 0, 32, 32};
        FillRect(dc.get(), &r, brush.get());
    }
    ImageList_AddMasked(list, blank.get(), kMask);
}

}  // namespace

Toolbar::~Toolbar() {
    // The control does not own the lists it was given.
    for (HIMAGELIST list : {normal, hot, disabled})
        if (list) ImageList_Destroy(list);
}

HWND Toolbar::create(HWND parent) {
    window = CreateWindowEx(0, TOOLBARCLASSNAME, nullptr,
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS |
                                CCS_NODIVIDER | CCS_ADJUSTABLE | CCS_NOPARENTALIGN | CCS_NORESIZE,
                            0, 0, 100, 100, parent, nullptr, GetModuleHandle(nullptr), nullptr);
    if (!window) return nullptr;
    // The control must know the size of the button structure before the first button is added.
    SendMessage(window, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    buttonCount = 0;
    normal = makeList();
    hot = makeList();
    disabled = makeList();
    return window;
}

bool Toolbar::addButton(const TBBUTTON& button) {
    // The table's end is the toolbar's limit: a button beyond it is left out.
    if (buttonCount >= kMaxButtons) return false;
    // The record is kept here as well as in the control, because getButtonInfo answers from this
    // table.
    buttons[buttonCount] = button;
    if (window) SendMessage(window, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&buttons[buttonCount]));
    ++buttonCount;
    return true;
}

void Toolbar::setImageLists() {
    if (!window) return;
    SendMessage(window, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(normal));
    SendMessage(window, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(hot));
    SendMessage(window, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(disabled));
}

bool Toolbar::addResourceButton(int normalId, int hotId, int disabledId, int commandId, int labelId) {
    return addBitmapButton(normalId, hotId, disabledId, commandId, labelId, BTNS_AUTOSIZE, TBSTATE_ENABLED);
}

bool Toolbar::addCheckButton(int normalId, int hotId, int disabledId, int commandId, int labelId, bool checked) {
    return addBitmapButton(normalId, hotId, disabledId, commandId, labelId, BTNS_AUTOSIZE | BTNS_CHECK,
                           checked ? TBSTATE_ENABLED | TBSTATE_CHECKED : TBSTATE_ENABLED);
}

// Shared by the resource and check buttons. It loads one bitmap per list, adds all three and then
// stores a button that points at them.
bool Toolbar::addBitmapButton(int normalId, int hotId, int disabledId, int commandId, int labelId, BYTE style,
                              BYTE state) {
    // Tested before anything is added, so a refused button leaves no stray label or image behind.
    if (buttonCount >= kMaxButtons) return false;
    // The button's position serves as its image index, which relies on each earlier button having
    // added one image to every list.
    int image = buttonCount;
    // Without a label id the position is also the string index, so the labels given to addStrings
    // must be in button order.
    INT_PTR label = labelId != 0 ? addString(loadResourceString(static_cast<UINT>(labelId))) : buttonCount;
    HINSTANCE module = GetModuleHandle(nullptr);
    ScopedGdiObj<HBITMAP> n(LoadBitmap(module, MAKEINTRESOURCE(normalId)));
    ScopedGdiObj<HBITMAP> h(LoadBitmap(module, MAKEINTRESOURCE(hotId)));
    ScopedGdiObj<HBITMAP> d(disabledId > 0 ? LoadBitmap(module, MAKEINTRESOURCE(disabledId)) : nullptr);
    addMasked(normal, n.get());
    addMasked(hot, h.get());
    // With no disabled picture the normal one is added, which keeps this list as long as the other
    // two.
    addMasked(disabled, disabledId > 0 ? d.get() : n.get());
    TBBUTTON b = {};
    b.iBitmap = image;
    b.idCommand = commandId;
    b.fsState = state;
    b.fsStyle = style;
    b.iString = label;
    return addButton(b);
}

void Toolbar::addStrings(int stringId) {
    TString list = loadResourceString(static_cast<UINT>(stringId));
    if (list.empty() || !window) return;
    // TB_ADDSTRING takes strings that each end in a null, with one more null after the last.
    // "Open|Print" becomes "Open", null, "Print", null, and the terminator from c_str closes the
    // list.
    for (TCHAR& c : list)
        if (c == '|') c = 0;
    list.push_back(0);
    SendMessage(window, TB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list.c_str()));
}

// Returns the index the control gave the new string, for use as a button's iString, or -1 when
// there is no window.
int Toolbar::addString(const TString& text) {
    if (!window) return -1;
    TString list = text;
    list.push_back(0);  // the list's closing terminator
    return static_cast<int>(SendMessage(window, TB_ADDSTRING, 0, reinterpret_cast<LPARAM>(list.c_str())));
}

// Adds no image: the index refers to one already in the lists, so several buttons may share a
// picture.
bool Toolbar::addImageButton(int imageIndex, const TString& text, int commandId) {
    if (buttonCount >= kMaxButtons) return false;
    TBBUTTON b = {};
    b.iBitmap = imageIndex;
    b.idCommand = commandId;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = BTNS_AUTOSIZE;
    b.iString = addString(text);
    return addButton(b);
}

bool Toolbar::addFileImageButton(const TString& path, const TString& text, int commandId) {
    if (buttonCount >= kMaxButtons) return false;
    // Read before the bitmap is added, so it is the index the new image will get. The button's
    // position would not do, since buttons made by addImageButton add no image.
    int image = normal ? ImageList_GetImageCount(normal) : 0;
    ScopedGdiObj<HBITMAP> bitmap(static_cast<HBITMAP>(
        LoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION)));
    addMasked(normal, bitmap.get());
    addMasked(hot, bitmap.get());
    // The disabled list keeps step too, so that later images are where their
    // buttons look for them in every list.
    addMasked(disabled, bitmap.get());
    TBBUTTON b = {};
    b.iBitmap = image;
    b.idCommand = commandId;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = BTNS_AUTOSIZE;
    b.iString = addString(text);
    return addButton(b);
}

// The control asks for one index after another while the user customises the toolbar; FALSE for an
// index past the last button ends the series. The notification comes in a wide and an ANSI form
// with different structures, so each is handled by its own cast.
BOOL Toolbar::getButtonInfo(NMHDR* notification) {
    if (!notification) return FALSE;
    if (notification->code == TBN_GETBUTTONINFOW) {
        NMTOOLBARW* nm = reinterpret_cast<NMTOOLBARW*>(notification);
        if (nm->iItem < 0 || nm->iItem >= buttonCount) return FALSE;
        nm->tbButton = buttons[nm->iItem];
        return TRUE;
    }
    if (notification->code == TBN_GETBUTTONINFOA) {
        NMTOOLBARA* nm = reinterpret_cast<NMTOOLBARA*>(notification);
        if (nm->iItem < 0 || nm->iItem >= buttonCount) return FALSE;
        nm->tbButton = buttons[nm->iItem];
        return TRUE;
    }
    return FALSE;
}

int CustomButtons::load() {
    names = splitAtCommas(app().getStringOption(TEXT("extraButtons"), TEXT("")));
    images = splitAtCommas(app().getStringOption(TEXT("extraButtonsImageIds"), TEXT("")));
    return static_cast<int>(names.size());
}

// Stops at the shorter of the two lists, at the last custom id or when the toolbar refuses a
// button. The id follows the position in the list, so the first name gets ID_CUSTOM_FIRST and the
// third ID_CUSTOM_FIRST + 2.
int CustomButtons::addToToolbar(Toolbar& toolbar) {
    int added = 0;
    for (size_t i = 0; i < names.size() && i < size_t(Toolbar::kMaxButtons) && i < images.size(); ++i) {
        const TString& ref = images[i];
        int id = ID_CUSTOM_FIRST + static_cast<int>(i);
        if (id > ID_CUSTOM_LAST) break;
        // The first character alone decides, so a bitmap file named "3d.bmp" would be taken as
        // image index 3.
        bool ok = !ref.empty() && ref[0] >= '0' && ref[0] <= '9'
                      ? toolbar.addImageButton(static_cast<int>(decimalPrefix(ref)), names[i], id)
                      : toolbar.addFileImageButton(ref, names[i], id);
        if (!ok) break;  // the toolbar is full
        ++added;
    }
    return added;
}

long decimalPrefix(const TString& text) {
    long value = 0;
    for (TCHAR c : text) {
        if (c < '0' || c > '9') break;
        // Once the value exceeds 100000000 further digits are ignored, so the largest result is
        // 1000000009, which fits a 32-bit long. "12x" gives 12, and "2147483648" stops at
        // 214748364.
        value = value > 100000000 ? value : value * 10 + (c - '0');
    }
    return value;
}

// Runs in the order label, handler, automation object, call, and gives up at the first step that
// fails. COM must already be initialised on the calling thread.
void clickCustomButton(HWND toolbar, int commandId) {
    App& a = app();
    TCHAR text[260] = {};
    // Without a toolbar the text stays empty and the handler is still called.
    if (toolbar) SendMessage(toolbar, TB_GETBUTTONTEXT, static_cast<WPARAM>(commandId), reinterpret_cast<LPARAM>(text));
    TString progId = a.getStringOption(TEXT("extraButtonsComHandler"), TEXT(""));
    if (progId.empty()) {
        a.reportError(TEXT("No custom button handler specified - extraButtonsComHandler not defined.\n"));
        return;
    }
    // Creates an object from its ProgID. The conditions are tested in order, so the class id is
    // used only after the lookup succeeded; any failure is reported under the ProgID and leaves
    // `out` untouched.
    auto make = [&](const TCHAR* id, ScopedComPtr<IDispatch>& out) {
        CLSID clsid;
        IDispatch* object = nullptr;
        if (FAILED(CLSIDFromProgID(id, &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                    IID_IDispatch, reinterpret_cast<void**>(&object))) ||
            !object) {
            a.reportError(TEXT("CoCreateInstance [%s] failed\n"), id);
            return false;
        }
        out.reset(object);
        return true;
    };
    ScopedComPtr<IDispatch> handler, automation;
    if (!make(progId.c_str(), handler)) return;
    // A handler told of a click gets a document to act on, or no call.
    if (!make(TEXT("ObjModel.Quiremill"), automation)) return;
    // GetIDsOfNames takes pointers to writable text, so the name is a local array and not a
    // literal.
    OLECHAR name[] = {'c', 'l', 'i', 'c', 'k', 'e', 'd', 0};
    LPOLESTR names[] = {name};
    DISPID id = 0;
    // A handler that has no such member gets no call.
    if (FAILED(handler->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return;
    // Arguments go in reverse order.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // args[1] is the first parameter the handler sees, the button text, and args[0] is the second,
    // the automation object.
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = SysAllocString(text);
    V_VT(&args[0]) = VT_DISPATCH;
    // The pointer is only lent for the call: `automation` keeps the reference and releases it, so
    // this argument is not cleared afterwards.
    V_DISPATCH(&args[0]) = automation.get();
    DISPPARAMS params = {args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    handler->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    // The caller owns the string argument and frees it whether or not Invoke succeeded.
    SysFreeString(V_BSTR(&args[1]));
}
