/*
 * Keeps the program's shared state in a single App object and offers its services: options,
 * start-up settings, error reports, window titles and help. loadSettings opens a printer's options
 * through selectPrinter before it reads any setting, because until then the getters return their
 * defaults and the setters fail. Reports and messages divide on automationMode: the text is either
 * stored in the LastMsg option, where a controlling program can read it, or shown in a box.
 */
#include "App.h"

#include "AskPass.h"
#include "DebugOutput.h"
#include "DocumentFiles.h"
#include "Errors.h"
#include "HandOffValues.h"
#include "ProgramDirectory.h"
#include "Registry.h"
#include "Reporter.h"
#include "resource.h"

#include <cstdarg>
#include <vector>

App& app() {
    // Built on the first call, so App's constructor must not call app() itself.
    static App instance;
    return instance;
}

App::App() : passwordPrompt(&askPass()), document_(new AppPdf) {}
App::~App() = default;

TString loadResourceString(UINT id) {
    // The cast also turns away identifiers from 0x80000000 up, which become negative.
    if (static_cast<int>(id) <= 0) return TString();
    // LoadString with a zero length hands out the resource's own text.
    const WCHAR* text = nullptr;
    int n = LoadStringW(GetModuleHandle(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (n <= 0 || !text) return TString();
    // The text points into the resource itself and need not end with a null, so the length n has
    // to be used.
    WString wide(text, static_cast<size_t>(n));
#ifdef UNICODE
    return wide;
#else
    return toNarrowString(wide.c_str());
#endif
}

// Understands only %s, %d, %u, %x, %c and %%. Widths and modifiers are not parsed: "%5d" comes out
// unchanged and takes no argument, which would shift all later ones, so formats must keep to the
// plain letters.
TString formatText(size_t limit, const TCHAR* format, va_list args) {
    TString out;
    for (const TCHAR* p = format; p && *p && out.size() < limit; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 's': {
            const TCHAR* s = va_arg(args, const TCHAR*);
            out += s ? s : TEXT("(null)");
            break;
        }
        case 'd': out += decimalText<TCHAR>(va_arg(args, int)); break;
        case 'u': out += decimalText<TCHAR>(va_arg(args, unsigned)); break;
        case 'x': {
            TCHAR hex[16];
            wsprintf(hex, TEXT("%x"), va_arg(args, unsigned));
            out += hex;
            break;
        }
        case 'c': out += static_cast<TCHAR>(va_arg(args, int)); break;
        case '%': out += '%'; break;
        // A lone % at the end of the format: stepping back lets the loop's ++p land on the
        // terminator instead of running past it.
        case 0: --p; break;
        default: out += '%'; out += *p;
        }
    }
    // The loop checks the limit only between steps, so a long %s can overshoot it; the excess is
    // cut here.
    if (out.size() > limit) out.resize(limit);
    return out;
}

// --- option access ---

int App::getIntOption(const TCHAR* name, int def) {
    const TCHAR* value = options_ ? options_->map().get(name) : nullptr;
    // An empty value counts as missing here, whereas getStringOption returns a stored empty string
    // and uses def only when there is no value.
    if (!value || !*value) return def;
    return leadingDecimal(value);
}

TString App::getStringOption(const TCHAR* name, const TCHAR* def) {
    const TCHAR* value = options_ ? options_->map().get(name) : nullptr;
    if (value) return value;
    return def ? def : TEXT("");
}

// The caller owns the copy and must release it with delete[].
TCHAR* App::getOptionCopy(const TCHAR* name, const TCHAR* def) {
    TString s = getStringOption(name, def);
    TCHAR* copy = new TCHAR[s.size() + 1];
    lstrcpy(copy, s.c_str());
    return copy;
}

// Like the other functions that change or test an option, returns false while no printer has been
// selected.
bool App::setIntOption(const TCHAR* name, int value) { return options_ && options_->setDword(name, value); }
bool App::setStringOption(const TCHAR* name, const TCHAR* text) {
    return options_ && options_->setString(name, text ? text : TEXT(""));
}
bool App::deleteOption(const TCHAR* name) { return options_ && options_->deleteValue(name); }
bool App::optionExists(const TCHAR* name) { return options_ && options_->valueExists(name); }

TString App::getOptionsCaption() const { return printerName + TEXT(" ") + driverVersion; }

// --- start-up ---

void App::selectPrinter(const TCHAR* name) {
    // Without a name, PrinterOptions supplies its own key name, and both printerName and the
    // options take it. With a name, printerName is left alone, so the caller has to set it.
    if (!name || !*name) {
        options_.reset(new PrinterOptions());
        printerName = options_->getKeyName();
        options_->setPrinterName(printerName.c_str());
    } else {
        options_.reset(new PrinterOptions(name));
    }
    options_->readAll();
}

void App::loadSettings() {
    // A printer named on the command line wins over the one already set.
    if (!commandLine.printerName.empty()) printerName = commandLine.printerName;
    selectPrinter(printerName.c_str());

    defaultExtension = getStringOption(TEXT("DefaultExtension"), TEXT(".pdf"));
    creditLink = getStringOption(TEXT("clickLink"), TEXT(""));
    xpos = getIntOption(TEXT("xpos"), 50);
    ypos = getIntOption(TEXT("ypos"), 50);
    cx = getIntOption(TEXT("cx"), 800);
    cy = getIntOption(TEXT("cy"), 400);

    TCHAR flag[32] = {};
    readIniSectionValue(TEXT("showKelpstoreButton"), flag, 32, TEXT(""));
    // Only the exact text "1" shows the button; a missing setting reads as empty and hides it.
    archiveButton = lstrcmp(flag, TEXT("1")) == 0;
    readIniSectionValue(TEXT("showVaultryButton"), flag, 32, TEXT(""));
    vaultryButton = lstrcmp(flag, TEXT("1")) == 0;

    archiveClientDirectory.clear();
    {
        RegistryAccesser key;
        // Read only: a missing archive client leaves no key behind.
        if (key.openExisting(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Talvora Software\\Kelpstore\\Client"), KEY_READ) ==
                ERROR_SUCCESS &&
            key.valueExists(TEXT("adminAppExe"))) {
            TString exe = key.getText(TEXT("adminAppExe"), TEXT(""));
            size_t cut = exe.find_last_of(TEXT("\\/"));
            // "C:\Apps\admin.exe" gives "C:\Apps"; a name without a folder gives an empty
            // directory.
            archiveClientDirectory = cut == TString::npos ? TString() : exe.substr(0, cut);
        }
    }

    TCHAR version[260] = {};
    readIniSectionValue(TEXT("DriverVersion"), version, 260, TEXT(""));
    driverVersion = version;

    // The command line comes first. The registry's last file is used only when registryParams is
    // set and no file was named, and its document name only along with that file, so the name of
    // one job is not paired with the file of another.
    workingFile = commandLine.workingFile;
    if (!commandLine.documentName.empty()) documentName = commandLine.documentName;
    if (commandLine.registryParams) {
        security.load(*this);
        if (workingFile.empty()) {
            workingFile = getStringOption(handoff::kLastFile, TEXT(""));
            if (documentName.empty()) documentName = getStringOption(handoff::kDocName, TEXT(""));
        }
    }
    // The last resort, once neither the command line nor the registry has given a name.
    if (documentName.empty()) documentName = getSuggestedName();
}

// --- reports ---

void App::reportError(const TCHAR* format, ...) {
    // Saved first, because formatting may change the thread's error code. It is put back before
    // reportErrorText, which reads it again for the system's text.
    DWORD code = GetLastError();
    va_list args;
    va_start(args, format);
    TString text = formatText(2000, format, args);
    va_end(args);
    SetLastError(code);
    reportErrorText(text);
}

void App::reportErrorText(const TString& message) {
    DWORD code = GetLastError();
    TString system = code ? TString(systemErrorText(code)) : TString();
    // The system's texts end with a line break.
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r')) system.pop_back();
    lastReport = message;
    // With code 0 there is no system error to describe, and the message stands alone.
    if (code) lastReport += TEXT(" ") + system;
    TString caption = loadResourceString(IDS_ERROR);
    if (automationMode) {
        setLastMsg(caption.c_str(), lastReport.c_str());
    } else {
        TString body = message;
        if (code) body += TEXT("\r\n") + system;
        reportBox(nullptr, body.c_str(), caption.c_str(), MB_ICONHAND);
    }
    // Written in both modes, after the report has been stored or the box closed.
    debugOut((fromTString(lastReport.c_str(), CP_UTF8) + "\n").c_str());
}

void App::reportFileError(UINT stringId, const TCHAR* path, const TCHAR* detail) {
    TString pattern = loadResourceString(stringId);
    TString text;
    // The path is put in by hand, not through formatText, so a % inside a file name stays as it
    // is. "Cannot open %s." with a.pdf gives "Cannot open a.pdf."; only the first %s is replaced.
    size_t at = pattern.find(TEXT("%s"));
    TString named = path ? path : TEXT("");
    if (at == TString::npos) text = pattern;
    else text = pattern.substr(0, at) + named + pattern.substr(at + 2);
    // The library's text names the path too: once in the message is enough.
    if (detail && *detail) text += TEXT(" ") + (at == TString::npos ? TString(detail) : withoutPath(detail, named));
    reportErrorText(text);
}

int App::showMessage(HWND owner, int textId, int captionId, UINT flags, const TCHAR* extra) {
    TString text = textId > 0 ? loadResourceString(static_cast<UINT>(textId)) : TString();
    TString caption = captionId > 0 ? loadResourceString(static_cast<UINT>(captionId)) : TString();
    if (extra) text += TString(TEXT(" ")) + extra;
    if (automationMode) {
        setLastMsg(caption.c_str(), text.c_str());
        // Nobody is there to answer, so every question counts as answered with OK, whatever
        // buttons flags asks for. Callers that offer other choices must allow for IDOK.
        return IDOK;
    }
    return reportBox(owner, text.c_str(), caption.c_str(), flags);
}

void App::setLastMsg(const TCHAR* text, const TCHAR* detail) {
    TString value;
    if (text) value = text;
    // The separator appears only when both parts are given. Each call overwrites the message
    // before it.
    if (text && detail) value += TEXT(" : ");
    if (detail) value += detail;
    setStringOption(TEXT("LastMsg"), value.c_str());
}

void App::showLastErrorBox(const TCHAR* caption, const TCHAR* detail) {
    if (automationMode) {
        // The same report as the box below, but stored as text in LastMsg.
        TString text = lastErrorText();
        if (detail) text += TString(TEXT("\r\n")) + detail;
        setLastMsg(caption, text.c_str());
        return;
    }
    showLastError(detail, caption, MB_OK | MB_ICONHAND);
}

void App::setWindowTitle(HWND window) {
    TString title = loadResourceString(IDS_PRODUCT_NAME);
    // The path a document was opened from takes precedence over its name.
    if (!openedFromPath.empty()) title += TEXT(" - ") + openedFromPath;
    else if (!documentName.empty()) title += TEXT(" - ") + documentName;
    // The first test matters when editorWindow is null: a null window would otherwise match it.
    if (window && window == editorWindow) title += TEXT(" * ");
    SetWindowText(window, title.c_str());
}

void showHelp(HWND owner, UINT topicId) {
    // The viewer's window belongs to the desktop, not to the window asking.
    (void)owner;
    TCHAR file[MAX_PATH * 2];
    if (!getProgramFilePath(file, MAX_PATH * 2, TEXT("tvrhelp.chm"))) return;
    TString target = file;
    // Appended directly to the file name, so the topic's string must bring its own separator.
    if (topicId) target += loadResourceString(topicId);
    // Loaded when asked for: not every system has the help viewer. Its
    // window lives on in the library, which therefore stays loaded.
    HMODULE viewer = LoadLibrary(TEXT("hhctrl.ocx"));
    if (!viewer) return;
    using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);
    // The wide function is used in both builds, which is why the narrow one converts the path
    // first.
    auto fn = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(viewer, "HtmlHelpW")));
    if (!fn) return;
#ifdef UNICODE
    fn(GetDesktopWindow(), target.c_str(), 0 /* HH_DISPLAY_TOPIC */, 0);
#else
    // The temporary wide string lives until the call returns, so the pointer is valid throughout
    // it.
    fn(GetDesktopWindow(), toWideString(target.c_str()).c_str(), 0, 0);
#endif
}
