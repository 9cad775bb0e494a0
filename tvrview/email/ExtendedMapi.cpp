/*
 * Finds and loads a MAPI library, logs on to it and submits one mail per call through the outbox
 * of the default message store. sendWithExtendedMapi drives the shared CMapiAdmin: logon when no
 * session is open, then send, then releaseMessage. send opens the stores table, store, outbox and
 * address book on first use and keeps them for later sends, while the message is new each time. A
 * converter gets the first chance to fill the message; otherwise send sets recipients, body and
 * attachments itself. Failures thrown as Ex end the session, so the next send logs on afresh.
 */
#include "ExtendedMapi.h"

#include "App.h"
#include "ConverterSession.h"
#include "Ex.h"
#include "Handles.h"
#include "HtmlText.h"
#include "SmtpProtocol.h"

#include <mapiutil.h>
#include <mapitags.h>

#include <memory>

#ifndef PR_IPM_SENTMAIL_ENTRYID
// PROP_TAG puts the property id in the upper 16 bits and the type in the lower 16, so with
// PT_BINARY (0x0102) this gives 0x35E40102.
#define PR_IPM_SENTMAIL_ENTRYID PROP_TAG(PT_BINARY, 0x35E4)
#endif
#ifndef PR_RECIPIENT_TYPE
#define PR_RECIPIENT_TYPE PROP_TAG(PT_LONG, 0x0C15)
#endif
#ifndef PR_ATTACH_METHOD
#define PR_ATTACH_METHOD PROP_TAG(PT_LONG, 0x3705)
#endif
#ifndef MDB_NO_DIALOG
#define MDB_NO_DIALOG 0x00000001
#endif

namespace {

const char* const kSource = "ExtendedMapi.cpp";

// The code tells the throwing places apart, though some share one (13, 15, 18, 21).
// sendWithExtendedMapi shows only the text, so whatever the user needs has to be in there.
[[noreturn]] void fail(int code, const std::string& text) { throw Ex(kSource, code, text); }

std::string hexOf(HRESULT hr) {
    // An HRESULT has at most eight hex digits, so with the terminator nine characters are used at
    // most.
    char buf[16];
    wsprintfA(buf, "%x", static_cast<unsigned>(hr));
    return buf;
}

// A registry value as text: REG_SZ, or REG_EXPAND_SZ with the environment
// strings expanded; empty when missing.
std::string registryText(HKEY key, const char* name) {
    DWORD type = 0, size = 0;
    // The first query fetches only type and size, so a value of another type is turned away before
    // its data is read.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return std::string();
    // Registry strings may be stored without a terminator, so two zero bytes stay beyond the size
    // given to the second query and the buffer can be read as a C string.
    std::vector<char> buf(size + 2, 0);
    size = static_cast<DWORD>(buf.size() - 2);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return std::string();
    std::string text = buf.data();
    if (type == REG_EXPAND_SZ) {
        // With no buffer the call returns the length needed, terminator included. If the expansion
        // fails, the text keeps its unexpanded form.
        DWORD n = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
        std::vector<char> expanded(n + 1, 0);
        if (n && ExpandEnvironmentStringsA(text.c_str(), expanded.data(), n) != 0) text = expanded.data();
    }
    return text;
}

// The whole file; false when it cannot be read.
bool readWholeFile(const TString& path, std::string& bytes) {
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) return false;
    LARGE_INTEGER size = {};
    // Each file is held in memory as a whole, so sizes above 0x7fffffff bytes are refused, which
    // also keeps the remaining count within a DWORD.
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart > 0x7fffffff) return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        // ReadFile may deliver less than was asked for, hence the loop. Zero bytes before the
        // expected size means the file has become shorter, and half a file must not be attached.
        if (!ReadFile(f.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done), &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

// Writes in pieces of at most 1 MiB and goes on from what the stream really took: 2,500,000 bytes
// go out as 1,048,576 twice and then 402,848. A write that takes nothing counts as a failure,
// otherwise the loop would not end. An empty string succeeds without a write.
bool writeAll(IStream* stream, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ULONG chunk = static_cast<ULONG>(bytes.size() - done > (1u << 20) ? (1u << 20) : bytes.size() - done);
        ULONG written = 0;
        if (FAILED(stream->Write(bytes.data() + done, chunk, &written)) || written == 0) return false;
        done += written;
    }
    return true;
}

std::string afterLastBackslash(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Every window message waiting for this thread, handled.
void dispatchPending() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

}  // namespace

// --- The mail clients -------------------------------------------------------

void MailClientList::detect() {
    // Set before any of the early returns, so an unsuccessful search is not repeated on the next
    // call either.
    detected_ = true;
    ScopedRegKey mail;
    // Without the list of mail clients, the MAPIX value of the messaging subsystem decides: only
    // the text "1" adds an entry, and that entry is the system's mapi32.dll.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", 0, KEY_READ, mail.put()) != ERROR_SUCCESS) {
        ScopedRegKey messaging;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows Messaging Subsystem", 0, KEY_READ,
                          messaging.put()) != ERROR_SUCCESS)
            return;
        // The query may fill ten bytes, so the eleventh stays zero. strnlen then ends the text at
        // the terminator, or at size if the value has none.
        char value[11] = {};
        DWORD size = 10, type = 0;
        if (RegQueryValueExA(messaging.get(), "MAPIX", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            std::string(value, strnlen(value, size)) == "1")
            clients_.push_back({"Default", "mapi32.dll"});
        return;
    }
    // A null value name reads the key's default value, which holds the name of the default mail
    // client's subkey.
    std::string defaultClient = registryText(mail.get(), nullptr);
    bool outlookWithout = false;
    char name[1025];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExA overwrites length with the length of the name it found, so it is set again
        // each round.
        DWORD length = sizeof name - 1;
        LONG r = RegEnumKeyExA(mail.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // A name too long for the buffer is skipped; the loop goes on with the next index instead
        // of ending the list early.
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS) break;
        bool outlook = std::string(name) == "Microsoft Outlook";
        ScopedRegKey client;
        std::string path;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Clients\\Mail\\") + name).c_str(), 0, KEY_READ,
                          client.put()) == ERROR_SUCCESS)
            path = registryText(client.get(), "DLLPathEx");
        // A client without DLLPathEx has no library to load and is left out. For Outlook this is
        // remembered, as it can still be reached through mapi32.dll after the loop.
        if (path.empty()) {
            if (outlook) outlookWithout = true;
            continue;
        }
        // mapiLibraryPath takes the first entry, so the default client goes to the front whatever
        // its place in the enumeration.
        if (defaultClient == name)
            clients_.insert(clients_.begin(), {name, path});
        else
            clients_.push_back({name, path});
    }
    if (!outlookWithout) return;
    // Outlook without its own library: register this program with it, so
    // that mapi32.dll hands the calls to Outlook.
    ScopedRegKey apps;
    // Writing below HKEY_LOCAL_MACHINE often needs elevated rights. When the key cannot be opened
    // for that, Outlook is not listed and the clients found so far stand.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps", 0,
                      KEY_SET_VALUE, apps.put()) != ERROR_SUCCESS)
        return;
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string program = module;
    // The value is named after the program file alone: C:\Apps\viewer.exe gives viewer.exe.
    size_t cut = program.find_last_of("\\/:");
    if (cut != std::string::npos) program = program.substr(cut + 1);
    const char data[] = "Microsoft Outlook";
    // sizeof data counts the terminator, 18 bytes for the 17 characters, as a REG_SZ value should
    // be stored.
    if (RegSetValueExA(apps.get(), program.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data) ==
        ERROR_SUCCESS)
        clients_.push_back({"Microsoft Outlook", "mapi32.dll"});
}

std::string MailClientList::mapiLibraryPath() {
    if (!detected_) detect();
    if (!clients_.empty() && !clients_.front().libraryPath.empty()) return clients_.front().libraryPath;
    return "mapi32.dll";
}

// --- The session ------------------------------------------------------------

CMapiAdmin::~CMapiAdmin() { shutdown(); }

// Loads the library once and fills all nine function pointers or none. library_ is set only when
// every name was found, so after a failure the next call begins anew, and a set library_ means
// that the pointers can be called.
void CMapiAdmin::loadMapi() {
    if (library_) return;
    std::string path = clients_.mapiLibraryPath();
    HMODULE library = LoadLibraryW(toWideString(path.c_str(), CP_ACP).c_str());
    if (!library) fail(1, "The DLL [mapi32.dll] failed to load");
    struct Entry {
        const char* name;
        FARPROC* slot;
    } entries[] = {
        {"MAPILogonEx", reinterpret_cast<FARPROC*>(&logonEx_)},
        {"MAPIAdminProfiles", reinterpret_cast<FARPROC*>(&adminProfiles_)},
        {"MAPIInitialize", reinterpret_cast<FARPROC*>(&initialize_)},
        {"MAPIUninitialize", reinterpret_cast<FARPROC*>(&uninitialize_)},
        {"MAPIAllocateBuffer", reinterpret_cast<FARPROC*>(&allocateBuffer_)},
        {"FreePadrlist@4", reinterpret_cast<FARPROC*>(&freePadrlist_)},
        {"MAPIFreeBuffer", reinterpret_cast<FARPROC*>(&freeBuffer_)},
        {"RTFSync", reinterpret_cast<FARPROC*>(&rtfSync_)},
        {"WrapCompressedRTFStream", reinterpret_cast<FARPROC*>(&wrapCompressedRtf_)},
    };
    for (const Entry& e : entries) {
        *e.slot = GetProcAddress(library, e.name);
        if (!*e.slot) {
            // Pointers found before the missing one would lead into a library that is about to be
            // unloaded, so all are cleared first.
            for (const Entry& clear : entries) *clear.slot = nullptr;
            FreeLibrary(library);
            fail(2, std::string("GetProcAddress [") + e.name +
                        "] failed. The required function is not supported by the MAPI provider.");
        }
    }
    library_ = library;
}

// Makes up to three attempts: the profile and password given, then the default profile by name
// without a password, then the logon dialog with no profile named. The flags are the same each
// time, apart from MAPI_LOGON_UI for the dialog. loggedOn_ becomes true only at the end, so a
// throw on the way leaves it false.
void CMapiAdmin::logon(ULONG_PTR parent, const char* profile, const char* password, ULONG flags) {
    loggedOn_ = false;
    loadMapi();
    // Initialisation is counted per process by MAPI and must be matched by one uninitialize call.
    // initialized_ survives logoff, so a later logon does not initialise again; shutdown makes the
    // matching call.
    if (!initialized_) {
        MAPIINIT_0 init = {MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
        lastResult_ = initialize_(&init);
        if (FAILED(lastResult_)) fail(3, "mapiInit failed");
        initialized_ = true;
    }
    lastResult_ = logonEx_(parent, const_cast<LPSTR>(profile), const_cast<LPSTR>(password), flags, session_.put());
    if (FAILED(lastResult_)) {
        session_.release();
        std::string name = defaultProfileName();
        if (!name.empty()) {
            lastResult_ = logonEx_(parent, &name[0], nullptr, flags, session_.put());
            if (FAILED(lastResult_)) session_.release();
        }
    }
    // The logon dialog is a box of its own: never in automation mode.
    if (!session_ && !app().automationMode) {
        lastResult_ = logonEx_(parent, nullptr, nullptr, flags | MAPI_LOGON_UI, session_.put());
        if (FAILED(lastResult_)) session_.release();
    }
    if (!session_) fail(4, "mapiLogon failed. Perhaps you need to configure your default email client.");
    loggedOn_ = true;
}

// Each row's property array is an allocation of its own beside the row set, so both levels are
// freed, the rows first. Null is accepted, which lets callers pass on whatever QueryRows left.
void CMapiAdmin::freeRows(LPSRowSet rows) {
    if (!rows) return;
    for (ULONG i = 0; i < rows->cRows; ++i) freeBuffer_(rows->aRow[i].lpProps);
    freeBuffer_(rows);
}

std::string CMapiAdmin::defaultProfileName() {
    // profAdmin_ is opened when first needed and kept until releaseMessage. Any failure in this
    // method gives an empty name instead of a throw, since logon still has the dialog to try.
    if (!profAdmin_ && (!adminProfiles_ || FAILED(adminProfiles_(0, profAdmin_.put())))) {
        profAdmin_.release();
        return std::string();
    }
    ScopedComPtr<IMAPITable> table;
    if (FAILED(profAdmin_->GetProfileTable(0, table.put())) || !table) {
        table.release();
        return std::string();
    }
    SPropValue value = {};
    value.ulPropTag = PR_DEFAULT_PROFILE;
    value.Value.b = TRUE;
    // The restriction keeps only rows whose PR_DEFAULT_PROFILE is true. value is referred to by
    // pointer, so it has to outlive the Restrict and FindRow calls.
    SRestriction restriction = {};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_DEFAULT_PROFILE;
    restriction.res.resProperty.lpProp = &value;
    if (FAILED(table->Restrict(&restriction, TBL_BATCH))) return std::string();
    if (FAILED(table->FindRow(&restriction, BOOKMARK_BEGINNING, 0))) return std::string();
    LPSRowSet rows = nullptr;
    if (FAILED(table->QueryRows(1, 0, &rows)) || !rows) return std::string();
    std::string name;
    // The first column is taken as the name only when it is an 8-bit string. A column without a
    // value comes back with an error type in its tag and fails this test.
    if (rows->cRows == 1 && rows->aRow[0].cValues > 0 &&
        PROP_TYPE(rows->aRow[0].lpProps[0].ulPropTag) == PT_STRING8 && rows->aRow[0].lpProps[0].Value.lpszA)
        name = rows->aRow[0].lpProps[0].Value.lpszA;
    freeRows(rows);
    return name;
}

// Reads the stores table row by row until the default store turns up, then opens it. The table
// must have the columns in the order send sets: default flag at 0, display name at 1, entry id at
// 2. QueryRows moves the cursor on, so each round sees the next row, and an empty result means
// that no default store exists.
void CMapiAdmin::openDefaultStore() {
    for (;;) {
        LPSRowSet rows = nullptr;
        lastResult_ = storesTable_->QueryRows(1, 0, &rows);
        if (FAILED(lastResult_)) fail(6, "QueryRows failed");
        if (!rows || rows->cRows == 0) {
            freeRows(rows);
            fail(7, "openmsgstore failed");
        }
        const SRow& row = rows->aRow[0];
        // MAPI marks a column it cannot supply by changing the type in its tag, so the tags are
        // compared before the values are used.
        bool isDefault = row.cValues >= 3 && row.lpProps[0].ulPropTag == PR_DEFAULT_STORE && row.lpProps[0].Value.b;
        if (!isDefault || row.lpProps[2].ulPropTag != PR_ENTRYID) {
            freeRows(rows);
            continue;
        }
        const SBinary& id = row.lpProps[2].Value.bin;
        // Fifteen tries have 14 waits of 333 + 888 = 1221 ms between them, about 17 seconds of
        // sleep before error 8. id points into rows, so the rows are freed only after the loop.
        for (int attempt = 1; attempt <= 15; ++attempt) {
            lastResult_ = session_->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr,
                                                 MDB_NO_MAIL | MAPI_BEST_ACCESS | MDB_NO_DIALOG, store_.put());
            if (SUCCEEDED(lastResult_) && store_) break;
            store_.release();
            if (attempt == 15) break;
            // The store may still be starting with its mail client.
            Sleep(333);
            // The waits block this thread, so pending messages are handled between them to keep
            // its windows and any calls arriving through them alive.
            dispatchPending();
            Sleep(888);
        }
        freeRows(rows);
        if (!store_) fail(8, "openmsgstore failed");
        return;
    }
}

// Needs a logon first, because session_ and the loaded functions are used without a check. The
// order matters: store, outbox, message, sent items entry, then either the converter or
// recipients, texts and attachments, and the submit last.
void CMapiAdmin::send(const mail::EmailInfo& info) {
    if (!storesTable_) {
        lastResult_ = session_->GetMsgStoresTable(0, storesTable_.put());
        if (FAILED(lastResult_) || !storesTable_) {
            storesTable_.release();
            fail(24, "GetMsgStoresTable failed");
        }
        SizedSPropTagArray(3, columns) = {3, {PR_DEFAULT_STORE, PR_DISPLAY_NAME_W, PR_ENTRYID}};
        lastResult_ = storesTable_->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
        if (FAILED(lastResult_)) {
            // A table without the expected columns must not stay, or the next send would skip this
            // block and read rows in the wrong layout.
            storesTable_.reset();
            fail(5, "SetColumns failed");
        }
    }
    if (!store_) openDefaultStore();

    if (!outbox_) {
        SizedSPropTagArray(1, outboxTag) = {1, {PR_IPM_OUTBOX_ENTRYID}};
        ULONG count = 0;
        LPSPropValue props = nullptr;
        lastResult_ = store_->GetProps(reinterpret_cast<LPSPropTagArray>(&outboxTag), 0, &count, &props);
        // GetProps can succeed with a warning while the single property is an error, so the tag is
        // compared as well as the result.
        if (FAILED(lastResult_) || !props || count < 1 || props[0].ulPropTag != PR_IPM_OUTBOX_ENTRYID) {
            if (props) freeBuffer_(props);
            fail(9, "GetProps OutBox failed");
        }
        ULONG type = 0;
        LPUNKNOWN opened = nullptr;
        lastResult_ = store_->OpenEntry(props[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(props[0].Value.bin.lpb),
                                        nullptr, MAPI_BEST_ACCESS, &type, &opened);
        // OpenEntry has used the entry id by now. Freeing before the check covers both outcomes.
        freeBuffer_(props);
        if (FAILED(lastResult_) || !opened) fail(10, "OpenEntry failed");
        outbox_.reset(reinterpret_cast<LPMAPIFOLDER>(opened));
    }

    lastResult_ = outbox_->CreateMessage(nullptr, 0, message_.put());
    if (FAILED(lastResult_) || !message_) {
        message_.release();
        fail(11, "CreateMessage failed");
    }

    {
        SizedSPropTagArray(1, sentTag) = {1, {PR_IPM_SENTMAIL_ENTRYID}};
        ULONG count = 0;
        LPSPropValue props = nullptr;
        lastResult_ = store_->GetProps(reinterpret_cast<LPSPropTagArray>(&sentTag), 0, &count, &props);
        if (FAILED(lastResult_) || !props || count < 1 || props[0].ulPropTag != PR_IPM_SENTMAIL_ENTRYID) {
            if (props) freeBuffer_(props);
            fail(12, "GetProps failed");
        }
        // The mail client files a copy in the sent items.
        SPropValue sent = props[0];
        sent.ulPropTag = PR_SENTMAIL_ENTRYID;
        lastResult_ = message_->SetProps(1, &sent, nullptr);
        freeBuffer_(props);
        if (FAILED(lastResult_)) fail(13, "SetProps failed");
    }

    // True means the message is already submitted, so nothing below may run on it.
    if (sendThroughConverter(info)) return;

    if (!addressBook_) {
        lastResult_ = session_->OpenAddressBook(0, nullptr, AB_NO_DIALOG, addressBook_.put());
        if (FAILED(lastResult_) || !addressBook_) {
            addressBook_.release();
            fail(14, "OpenAddressBook failed");
        }
    }

    // The address list, freed once whichever way this ends.
    struct AdrListHold {
        LPADRLIST list = nullptr;
        FreeAdrList free = nullptr;
        ~AdrListHold() {
            if (list) free(list);
        }
    } hold{nullptr, freePadrlist_};
    // Room for every recipient at once: two To, one CC and one BCC make a list for four entries.
    ULONG total = static_cast<ULONG>(info.toList.size() + info.ccList.size() + info.bccList.size());
    lastResult_ = allocateBuffer_(CbNewADRLIST(total), reinterpret_cast<LPVOID*>(&hold.list));
    if (FAILED(lastResult_) || !hold.list) {
        hold.list = nullptr;
        fail(15, "MAPIAllocateBuffer failed");
    }
    // The count starts at zero and grows with each entry, so that the free function in AdrListHold
    // sees only entries that have been set up, even when an allocation fails halfway.
    hold.list->cEntries = 0;
    auto addAll = [&](const std::vector<std::string>& list, ULONG recipientClass) {
        for (const std::string& text : list) {
            ADRENTRY& entry = hold.list->aEntries[hold.list->cEntries];
            entry.ulReserved1 = 0;
            entry.cValues = 0;
            entry.rgPropVals = nullptr;
            ++hold.list->cEntries;
            // Each entry gets its own allocation, as MAPI requires, because ResolveName may
            // replace the array with a larger one. The name itself is not copied: the property
            // points into info, which outlives the list.
            lastResult_ = allocateBuffer_(2 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&entry.rgPropVals));
            if (FAILED(lastResult_) || !entry.rgPropVals) {
                entry.rgPropVals = nullptr;
                fail(15, "MAPIAllocateBuffer failed");
            }
            entry.cValues = 2;
            entry.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
            entry.rgPropVals[0].dwAlignPad = 0;
            entry.rgPropVals[0].Value.lpszA = const_cast<LPSTR>(text.c_str());
            entry.rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
            entry.rgPropVals[1].dwAlignPad = 0;
            entry.rgPropVals[1].Value.l = static_cast<LONG>(recipientClass);
        }
    };
    addAll(info.toList, MAPI_TO);
    addAll(info.ccList, MAPI_CC);
    addAll(info.bccList, MAPI_BCC);

    // Resolving adds the entry ids that ModifyRecipients needs. Without the dialog flag, an
    // unknown or ambiguous name fails here and no box opens.
    lastResult_ = addressBook_->ResolveName(reinterpret_cast<ULONG_PTR>(info.parentWindow), 0, nullptr, hold.list);
    if (FAILED(lastResult_)) fail(16, "Invalid email recipients");
    lastResult_ = message_->ModifyRecipients(MODRECIP_ADD, hold.list);
    if (FAILED(lastResult_)) fail(17, "ModifyRecipients failed " + hexOf(lastResult_));

    bool html = mail::looksLikeHtml(info.body.c_str());
    std::string body = info.body;
    // PR_BODY takes the plain text drawn from the HTML, without the blank start that removed tags
    // can leave: "\r\n Hello" becomes "Hello". Text of blanks alone becomes empty.
    if (html) {
        mail::HTML2Text text(info.body.data(), info.body.size());
        body = text.text();
        size_t start = body.find_first_not_of(" \t\r\n");
        body = start == std::string::npos ? std::string() : body.substr(start);
    }
    struct TextProp {
        ULONG tag;
        const std::string* value;
    };
    const std::string messageClass = "IPM.Note";
    for (const TextProp& p : {TextProp{PR_BODY_A, &body}, TextProp{PR_SUBJECT_A, &info.subject},
                              TextProp{PR_MESSAGE_CLASS_A, &messageClass}}) {
        SPropValue value = {};
        value.ulPropTag = p.tag;
        value.Value.lpszA = const_cast<LPSTR>(p.value->c_str());
        lastResult_ = message_->SetProps(1, &value, nullptr);
        if (FAILED(lastResult_)) fail(13, "SetProps failed");
    }
    if (html) setHtmlBody(mail::asHtmlDocument(info.body));

    // A file left out would go unnoticed by the recipient: the send fails instead.
    if (!attachFile(info.pdfPath, fromTString(info.attachmentName.c_str(), CP_ACP)))
        fail(19, "Could not attach the file [" + fromTString(info.pdfPath.c_str(), CP_ACP) + "]");
    for (const std::string& path : info.attachments)
        if (!attachFile(toTString(path.c_str(), CP_ACP), afterLastBackslash(path)))
            fail(19, "Could not attach the file [" + path + "]");

    lastResult_ = message_->SubmitMessage(0);
    if (FAILED(lastResult_)) fail(18, "SubmitMessage failed " + hexOf(lastResult_));
}

// Returns false only when the converter object cannot be created, and send then builds the message
// itself. From there on failures throw, so a half-converted message is not filled a second time.
bool CMapiAdmin::sendThroughConverter(const mail::EmailInfo& info) {
    ScopedComPtr<IConverterSession> converter;
    if (FAILED(CoCreateInstance(kClsidConverterSession, nullptr,
                                CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                kIidConverterSession, converter.putVoid())) ||
        !converter)
        return false;
    std::string text = mail::messageTextOf(info, true);
    if (text.empty()) fail(20, "nSize == 0");
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size());
    if (!memory) fail(21, "Store failed");
    void* bytes = GlobalLock(memory);
    if (!bytes) {
        GlobalFree(memory);
        fail(21, "Store failed");
    }
    memcpy(bytes, text.data(), text.size());
    GlobalUnlock(memory);
    ScopedComPtr<IStream> stream;
    // FALSE leaves the memory block with this method, so each way out from here frees it after the
    // stream is gone.
    if (FAILED(CreateStreamOnHGlobal(memory, FALSE, stream.put())) || !stream) {
        GlobalFree(memory);
        fail(22, "failed to create IStream");
    }
    ULARGE_INTEGER size;
    // The stream takes its length from the block, which the heap may have rounded up: 1001 bytes
    // could become 1008. Setting the size keeps the padding out of the mail.
    size.QuadPart = text.size();
    stream->SetSize(size);
    lastResult_ = converter->MIMEToMAPI(stream.get(), message_.get(), nullptr, kCcsfSmtp | kCcsfIncludeBcc);
    if (FAILED(lastResult_)) {
        stream.reset();
        GlobalFree(memory);
        fail(23, "MIMEToMAPI failed");
    }
    lastResult_ = message_->SubmitMessage(0);
    stream.reset();
    GlobalFree(memory);
    if (FAILED(lastResult_)) fail(18, "SubmitMessage failed " + hexOf(lastResult_));
    return true;
}

// Adds the HTML wrapped in RTF. Failures return quietly, because send has already stored the plain
// text body and the mail can go out with that.
void CMapiAdmin::setHtmlBody(const std::string& html) {
    std::string rtf = "{\\fromhtml1\n" + html + "}";
    ScopedComPtr<IStream> compressed;
    if (FAILED(message_->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                      reinterpret_cast<LPUNKNOWN*>(compressed.put()))) ||
        !compressed)
        return;
    ULONG flags = MAPI_MODIFY;
    SizedSPropTagArray(1, maskTag) = {1, {PR_STORE_SUPPORT_MASK}};
    ULONG count = 0;
    LPSPropValue props = nullptr;
    HRESULT hr = message_->GetProps(reinterpret_cast<LPSPropTagArray>(&maskTag), 0, &count, &props);
    // S_OK is asked for exactly, since the warning for a missing property also counts as success.
    // A store that accepts uncompressed RTF gets it that way.
    if (hr == S_OK && props && count == 1 && props[0].ulPropTag == PR_STORE_SUPPORT_MASK &&
        (props[0].Value.l & STORE_UNCOMPRESSED_RTF))
        flags |= STORE_UNCOMPRESSED_RTF;
    if (props) freeBuffer_(props);
    ScopedComPtr<IStream> plain;
    if (FAILED(wrapCompressedRtf_(compressed.get(), flags, plain.put())) || !plain) return;
    if (!writeAll(plain.get(), rtf) || FAILED(plain->Commit(STGC_DEFAULT))) return;
    BOOL updated = FALSE;
    if (FAILED(rtfSync_(message_.get(), RTF_SYNC_RTF_CHANGED, &updated))) return;
    // Stores the changes but keeps the message writable for the attachments and the submit that
    // follow.
    message_->SaveChanges(KEEP_OPEN_READWRITE);
}

bool CMapiAdmin::attachFile(const TString& path, const std::string& name) {
    std::string bytes;
    // The file is read before the attachment is created, so an unreadable file leaves no empty
    // attachment on the message.
    if (!readWholeFile(path, bytes)) return false;
    ULONG number = 0;
    ScopedComPtr<IAttach> attach;
    if (FAILED(message_->CreateAttach(nullptr, 0, &number, attach.put())) || !attach) {
        attach.release();
        return false;
    }
    ScopedComPtr<IStream> data;
    if (FAILED(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<LPUNKNOWN*>(data.put()))) ||
        !data)
        return false;
    if (!writeAll(data.get(), bytes) || FAILED(data->Commit(STGC_DEFAULT))) return false;
    data.reset();
    SPropValue props[3] = {};
    props[0].ulPropTag = PR_ATTACH_FILENAME_A;
    props[0].Value.lpszA = const_cast<LPSTR>(name.c_str());
    props[1].ulPropTag = PR_ATTACH_METHOD;
    props[1].Value.l = ATTACH_BY_VALUE;
    props[2].ulPropTag = PR_RENDERING_POSITION;
    // -1 means the attachment has no position inside the body text.
    props[2].Value.l = -1;
    if (FAILED(attach->SetProps(3, props, nullptr))) return false;
    // An attachment becomes part of the message only when its own changes are saved, so this comes
    // last.
    return SUCCEEDED(attach->SaveChanges(0));
}

void CMapiAdmin::releaseMessage() {
    message_.reset();
    profAdmin_.reset();
}

// Objects obtained through the session are released before it is logged off. The library stays
// loaded and initialised, so a new logon is enough to go on.
void CMapiAdmin::logoff() {
    releaseMessage();
    outbox_.reset();
    addressBook_.reset();
    storesTable_.reset();
    store_.reset();
    if (session_) {
        session_->Logoff(0, 0, 0);
        session_.reset();
    }
    loggedOn_ = false;
}

void CMapiAdmin::shutdown() {
    logoff();
    // Uninitialising calls into the library, so it comes before FreeLibrary, and the pointers are
    // cleared after it. A second call finds nothing left to do, as when the destructor runs after
    // shutdownMail.
    if (initialized_ && uninitialize_) uninitialize_();
    initialized_ = false;
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
    logonEx_ = nullptr;
    adminProfiles_ = nullptr;
    initialize_ = nullptr;
    uninitialize_ = nullptr;
    allocateBuffer_ = nullptr;
    freePadrlist_ = nullptr;
    freeBuffer_ = nullptr;
    rtfSync_ = nullptr;
    wrapCompressedRtf_ = nullptr;
}

CMapiAdmin& mapiAdmin() {
    static CMapiAdmin admin;
    return admin;
}

bool sendWithExtendedMapi(const mail::EmailInfo& info) {
    CMapiAdmin& admin = mapiAdmin();
    try {
        if (!admin.loggedOn()) admin.logon(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION);
        admin.send(info);
        admin.releaseMessage();
        return true;
    } catch (const Ex& e) {
        // Logging off drops the unfinished message and every cached object, so a broken session is
        // not used again.
        admin.logoff();
        SetLastError(0);
        app().reportErrorText(toTString(e.text().c_str(), CP_ACP));
        return false;
    }
}

void shutdownMail() { mapiAdmin().shutdown(); }
