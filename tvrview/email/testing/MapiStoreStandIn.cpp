// An extended-MAPI provider for tests, loaded as the DLLPathEx library of
// the default mail client: a session with a stores table, one store with an
// outbox, an address book, a profile table and, registered as its class,
// Outlook's MIME converter. It serves what its environment names, keeps a
// transcript of every call and of each submitted message, and decides
// nothing:
//   QM_MAPIX_RECORD  the transcript file (one line per event)
//   QM_MAPIX_FAIL    calls that fail: "Name" (always) or "Name*n" (the first
//                    n times), separated by ","
//   QM_MAPIX_STORES  the stores table's rows, "name:default;..."
//   QM_MAPIX_MIME    the file that receives the MIME text given to MIMEToMAPI
// Objects are kept after their last release, so that a release too many or
// a call on a released object shows in the transcript.
#include <windows.h>

#define USES_IID_IMAPISession
#define USES_IID_IMAPITable
#define USES_IID_IProfAdmin
#define USES_IID_IMAPIFolder
#define USES_IID_IMsgStore
#define USES_IID_IMessage
#define USES_IID_IAttachment
#define USES_IID_IAddrBook
#include <initguid.h>

#include <mapiguid.h>
#include <mapix.h>
#include <mapitags.h>

#include "../ConverterSession.h"
#include "StandInRecord.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifndef PR_IPM_SENTMAIL_ENTRYID
#define PR_IPM_SENTMAIL_ENTRYID PROP_TAG(PT_BINARY, 0x35E4)
#endif
#ifndef PR_RECIPIENT_TYPE
#define PR_RECIPIENT_TYPE PROP_TAG(PT_LONG, 0x0C15)
#endif
#ifndef PR_ATTACH_METHOD
#define PR_ATTACH_METHOD PROP_TAG(PT_LONG, 0x3705)
#endif

extern "C" ULONG WINAPI qmMAPIFreeBuffer(LPVOID buffer);

namespace {

void record(const std::string& line) { appendStandInRecord("QM_MAPIX_RECORD", line); }

std::string hex(ULONG v) {
    char buf[16];
    wsprintfA(buf, "0x%08lx", v);
    return buf;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20) {
            char buf[8];
            wsprintfA(buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string textOf(const char* p) { return p ? escaped(p) : std::string("(null)"); }

// Whether the call `name` is told to fail this time.
bool failing(const std::string& name) {
    static std::map<std::string, int> used;
    std::string list = standInEnv("QM_MAPIX_FAIL") + ",";
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        std::string item = list.substr(start, end - start);
        start = end + 1;
        size_t star = item.find('*');
        std::string callName = item.substr(0, star);
        if (callName != name) continue;
        if (star == std::string::npos) return true;
        int times = std::atoi(item.c_str() + star + 1);
        return used[name]++ < times;
    }
    return false;
}

HRESULT answer(const std::string& line, const std::string& name) {
    bool fail = failing(name);
    record(line + (fail ? " -> fail" : ""));
    return fail ? MAPI_E_CALL_FAILED : S_OK;
}

// --- MAPI memory: a chain of blocks freed together ---------------------------

struct Block {
    Block* next;
    Block* more;
};
LONG outstanding = 0;

SCODE allocate(ULONG size, LPVOID* out) {
    if (!out) return E_INVALIDARG;
    Block* b = static_cast<Block*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Block) + size));
    if (!b) return MAPI_E_NOT_ENOUGH_MEMORY;
    InterlockedIncrement(&outstanding);
    *out = b + 1;
    return S_OK;
}

std::string copyText(const char* text, LPVOID parent, char** out);

// --- Property bags -----------------------------------------------------------

struct Stored {
    ULONG tag = 0;
    LONG number = 0;
    std::string bytes;  // strings and binaries
};

class Object;
// Every object made, for the count of live ones at MAPIUninitialize.
std::vector<Object*> everyObject;

// One COM object of the stand-in, named in the transcript.
class Object {
public:
    explicit Object(const std::string& name) : name_(name) { everyObject.push_back(this); }
    virtual ~Object() = default;
    const std::string& name() const { return name_; }
    ULONG addRef() {
        if (refs_ <= 0) record("call on released " + name_);
        return static_cast<ULONG>(++refs_);
    }
    ULONG release() {
        if (refs_ <= 0) {
            record("over-release " + name_);
            return 0;
        }
        if (--refs_ == 0) {
            record("free " + name_);
            freed();
        }
        return static_cast<ULONG>(refs_);
    }
    // The references the object itself held, given back.
    virtual void freed() {}
    bool alive() const { return refs_ > 0; }

protected:
    std::string name_;
    LONG refs_ = 1;
};

#define QM_UNKNOWN_METHODS(iid_)                                                                  \
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {                                 \
        if (!out) return E_POINTER;                                                                \
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {                       \
            *out = this;                                                                           \
            addRef();                                                                              \
            return S_OK;                                                                           \
        }                                                                                          \
        *out = nullptr;                                                                            \
        return E_NOINTERFACE;                                                                      \
    }                                                                                              \
    STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }                                    \
    STDMETHODIMP_(ULONG) Release() override { return release(); }

// Methods no route calls: a transcript line and "no support".
#define QM_STUB override { record(std::string("unexpected call ") + __func__); return MAPI_E_NO_SUPPORT; }

// The property side shared by the message, the attachment and the store.
class PropBag {
public:
    std::map<ULONG, Stored> props;
    // Property streams, by property id.
    std::map<ULONG, IStream*> streams;

    void set(const SPropValue& v) {
        Stored s;
        s.tag = v.ulPropTag;
        switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8: s.bytes = v.Value.lpszA ? v.Value.lpszA : ""; break;
        case PT_BINARY: s.bytes.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb); break;
        case PT_LONG: s.number = v.Value.l; break;
        case PT_BOOLEAN: s.number = v.Value.b; break;
        default: s.bytes = "(type " + hex(PROP_TYPE(v.ulPropTag)) + ")";
        }
        props[PROP_ID(v.ulPropTag)] = s;
    }
    std::string show(ULONG tag) const {
        auto p = props.find(PROP_ID(tag));
        if (p == props.end()) return "(none)";
        if (PROP_TYPE(p->second.tag) == PT_LONG || PROP_TYPE(p->second.tag) == PT_BOOLEAN)
            return std::to_string(p->second.number);
        return escaped(p->second.bytes);
    }
    std::string streamBytes(ULONG tag) const {
        auto s = streams.find(PROP_ID(tag));
        if (s == streams.end()) return std::string();
        STATSTG st = {};
        s->second->Stat(&st, STATFLAG_NONAME);
        std::string bytes(static_cast<size_t>(st.cbSize.QuadPart), '\0');
        LARGE_INTEGER zero = {};
        s->second->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        if (!bytes.empty()) s->second->Read(&bytes[0], static_cast<ULONG>(bytes.size()), &got);
        bytes.resize(got);
        return bytes;
    }
    // The values asked for, in a block of MAPI memory; missing ones as PT_ERROR.
    HRESULT get(LPSPropTagArray tags, ULONG* count, LPSPropValue* out) {
        if (!tags || !count || !out) return MAPI_E_NO_SUPPORT;
        allocate(sizeof(SPropValue) * tags->cValues, reinterpret_cast<LPVOID*>(out));
        bool missing = false;
        for (ULONG i = 0; i < tags->cValues; ++i) {
            SPropValue& v = (*out)[i];
            auto p = props.find(PROP_ID(tags->aulPropTag[i]));
            if (p == props.end()) {
                v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags->aulPropTag[i]));
                v.Value.err = MAPI_E_NOT_FOUND;
                missing = true;
                continue;
            }
            v.ulPropTag = p->second.tag;
            switch (PROP_TYPE(p->second.tag)) {
            case PT_BINARY:
                v.Value.bin.cb = static_cast<ULONG>(p->second.bytes.size());
                allocateMore(p->second.bytes.size(), *out, reinterpret_cast<LPVOID*>(&v.Value.bin.lpb));
                memcpy(v.Value.bin.lpb, p->second.bytes.data(), p->second.bytes.size());
                break;
            case PT_STRING8: copyText(p->second.bytes.c_str(), *out, &v.Value.lpszA); break;
            case PT_BOOLEAN: v.Value.b = static_cast<unsigned short>(p->second.number); break;
            default: v.Value.l = p->second.number;
            }
        }
        *count = tags->cValues;
        return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
    }
    static SCODE allocateMore(size_t size, LPVOID parent, LPVOID* out);
    HRESULT openStream(ULONG tag, ULONG flags, LPUNKNOWN* out) {
        if (!out) return MAPI_E_NO_SUPPORT;
        auto s = streams.find(PROP_ID(tag));
        if (s == streams.end()) {
            if (!(flags & MAPI_CREATE)) return MAPI_E_NOT_FOUND;
            IStream* stream = nullptr;
            if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return MAPI_E_NOT_ENOUGH_MEMORY;
            s = streams.emplace(PROP_ID(tag), stream).first;
        }
        s->second->AddRef();
        *out = s->second;
        return S_OK;
    }
};

SCODE PropBag::allocateMore(size_t size, LPVOID parent, LPVOID* out) {
    Block* p = static_cast<Block*>(parent) - 1;
    Block* b = static_cast<Block*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Block) + size));
    if (!b) return MAPI_E_NOT_ENOUGH_MEMORY;
    b->more = p->more;
    p->more = b;
    *out = b + 1;
    return S_OK;
}

std::string copyText(const char* text, LPVOID parent, char** out) {
    size_t n = strlen(text) + 1;
    PropBag::allocateMore(n, parent, reinterpret_cast<LPVOID*>(out));
    memcpy(*out, text, n);
    return text;
}

std::string entryText(ULONG cb, const void* id) {
    return id ? std::string(static_cast<const char*>(id), cb) : std::string("(none)");
}

// Every method of each interface, unexpected until a class below gives it a body.
struct TableStubs : IMAPITable { MAPI_IMAPITABLE_METHODS(QM_STUB) };
struct FolderStubs : IMAPIFolder { MAPI_IMAPIPROP_METHODS(QM_STUB) MAPI_IMAPICONTAINER_METHODS(QM_STUB) MAPI_IMAPIFOLDER_METHODS(QM_STUB) };
struct StoreStubs : IMsgStore { MAPI_IMAPIPROP_METHODS(QM_STUB) MAPI_IMSGSTORE_METHODS(QM_STUB) };
struct MessageStubs : IMessage { MAPI_IMAPIPROP_METHODS(QM_STUB) MAPI_IMESSAGE_METHODS(QM_STUB) };
struct AttachStubs : IAttach { MAPI_IMAPIPROP_METHODS(QM_STUB) };
struct AddrBookStubs : IAddrBook { MAPI_IMAPIPROP_METHODS(QM_STUB) MAPI_IADDRBOOK_METHODS(QM_STUB) };
struct ProfAdminStubs : IProfAdmin { MAPI_IPROFADMIN_METHODS(QM_STUB) };
struct SessionStubs : IMAPISession { MAPI_IMAPISESSION_METHODS(QM_STUB) };

// --- Tables -------------------------------------------------------------------

struct Row {
    std::string name;
    bool isDefault;
};

std::vector<Row> rowsOf(const std::string& text, const char* fallback) {
    std::string list = text.empty() ? fallback : text;
    std::vector<Row> rows;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        size_t colon = item.find(':');
        if (!item.empty())
            rows.push_back({item.substr(0, colon), colon != std::string::npos && colon + 1 < item.size() &&
                                                       item[colon + 1] == '1'});
        start = end + 1;
    }
    return rows;
}

class Table : public TableStubs, public Object {
public:
    // "stores": PR_DEFAULT_STORE, PR_DISPLAY_NAME_W, PR_ENTRYID (entry "store:<name>");
    // "profiles": PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE.
    Table(const std::string& kind, std::vector<Row> rows) : Object("Table(" + kind + ")"), kind_(kind), rows_(rows) {}
    QM_UNKNOWN_METHODS(IID_IMAPITable)
    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG flags) override {
        std::string line = name_ + ".SetColumns";
        for (ULONG i = 0; tags && i < tags->cValues; ++i) line += " " + hex(tags->aulPropTag[i]);
        return answer(line + " flags=" + std::to_string(flags), "SetColumns");
    }
    STDMETHODIMP Restrict(LPSRestriction r, ULONG flags) override {
        std::string line = name_ + ".Restrict";
        if (r && r->rt == RES_PROPERTY && r->res.resProperty.lpProp)
            line += " tag=" + hex(r->res.resProperty.ulPropTag) + " relop=" + std::to_string(r->res.resProperty.relop) +
                    " value=" + std::to_string(r->res.resProperty.lpProp->Value.b);
        restricted_ = true;
        return answer(line + " flags=" + std::to_string(flags), "Restrict");
    }
    STDMETHODIMP FindRow(LPSRestriction, BOOKMARK origin, ULONG flags) override {
        HRESULT hr = answer(name_ + ".FindRow origin=" + std::to_string(origin) + " flags=" + std::to_string(flags),
                            "FindRow");
        cursor_ = 0;
        while (restricted_ && cursor_ < rows_.size() && !rows_[cursor_].isDefault) ++cursor_;
        return SUCCEEDED(hr) && cursor_ >= rows_.size() ? MAPI_E_NOT_FOUND : hr;
    }
    STDMETHODIMP QueryRows(LONG count, ULONG flags, LPSRowSet* out) override {
        std::string line = name_ + ".QueryRows " + std::to_string(count) + " flags=" + std::to_string(flags);
        if (failing("QueryRows")) {
            record(line + " -> fail");
            return MAPI_E_CALL_FAILED;
        }
        ULONG n = 0;
        while (restricted_ && cursor_ < rows_.size() && !rows_[cursor_].isDefault) ++cursor_;
        if (cursor_ < rows_.size() && count > 0) n = 1;
        allocate(offsetof(SRowSet, aRow) + sizeof(SRow) * (n ? n : 1), reinterpret_cast<LPVOID*>(out));
        (*out)->cRows = n;
        if (n) {
            const Row& row = rows_[cursor_++];
            SRow& r = (*out)->aRow[0];
            if (kind_ == "stores") {
                r.cValues = 3;
                allocate(3 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&r.lpProps));
                r.lpProps[0].ulPropTag = PR_DEFAULT_STORE;
                r.lpProps[0].Value.b = row.isDefault;
                r.lpProps[1].ulPropTag = PROP_TAG(PT_ERROR, 0x3001);
                r.lpProps[1].Value.err = MAPI_E_NOT_FOUND;
                std::string id = "store:" + row.name;
                r.lpProps[2].ulPropTag = PR_ENTRYID;
                r.lpProps[2].Value.bin.cb = static_cast<ULONG>(id.size());
                PropBag::allocateMore(id.size(), r.lpProps, reinterpret_cast<LPVOID*>(&r.lpProps[2].Value.bin.lpb));
                memcpy(r.lpProps[2].Value.bin.lpb, id.data(), id.size());
            } else {
                r.cValues = 2;
                allocate(2 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&r.lpProps));
                r.lpProps[0].ulPropTag = PR_DISPLAY_NAME_A;
                copyText(row.name.c_str(), r.lpProps, &r.lpProps[0].Value.lpszA);
                r.lpProps[1].ulPropTag = PR_DEFAULT_PROFILE;
                r.lpProps[1].Value.b = row.isDefault;
            }
            line += " -> " + row.name;
        } else {
            line += " -> end";
        }
        record(line);
        return S_OK;
    }

private:
    std::string kind_;
    std::vector<Row> rows_;
    size_t cursor_ = 0;
    bool restricted_ = false;
};

// --- The message ------------------------------------------------------------

class Attach : public AttachStubs, public Object, public PropBag {
public:
    explicit Attach(int n) : Object("Attach(" + std::to_string(n) + ")") {}
    QM_UNKNOWN_METHODS(IID_IAttachment)
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID, ULONG, ULONG flags, LPUNKNOWN* out) override {
        HRESULT hr = answer(name_ + ".OpenProperty " + hex(tag) + " flags=" + std::to_string(flags), "OpenProperty");
        return FAILED(hr) ? hr : openStream(tag, flags, out);
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
        if (problems) *problems = nullptr;
        for (ULONG i = 0; i < count; ++i) set(values[i]);
        return answer(name_ + ".SetProps " + std::to_string(count), "AttachSetProps");
    }
    STDMETHODIMP SaveChanges(ULONG flags) override {
        HRESULT hr = answer(name_ + ".SaveChanges " + std::to_string(flags), "AttachSaveChanges");
        if (SUCCEEDED(hr)) saved = true;
        return hr;
    }
    bool saved = false;
};

class Message : public MessageStubs, public Object, public PropBag {
public:
    explicit Message(int n) : Object("Message(" + std::to_string(n) + ")") {}
    QM_UNKNOWN_METHODS(IID_IMessage)
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override {
        HRESULT hr = answer(name_ + ".GetProps " + (tags && tags->cValues ? hex(tags->aulPropTag[0]) : std::string()),
                            "MessageGetProps");
        return FAILED(hr) ? hr : get(tags, count, out);
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
        if (problems) *problems = nullptr;
        std::string line = name_ + ".SetProps";
        for (ULONG i = 0; i < count; ++i) {
            set(values[i]);
            line += " " + hex(values[i].ulPropTag) + "=" + show(values[i].ulPropTag);
        }
        return answer(line, "SetProps");
    }
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID, ULONG, ULONG flags, LPUNKNOWN* out) override {
        HRESULT hr = answer(name_ + ".OpenProperty " + hex(tag) + " flags=" + std::to_string(flags), "OpenProperty");
        return FAILED(hr) ? hr : openStream(tag, flags, out);
    }
    STDMETHODIMP SaveChanges(ULONG flags) override {
        return answer(name_ + ".SaveChanges " + std::to_string(flags), "SaveChanges");
    }
    STDMETHODIMP ModifyRecipients(ULONG flags, LPADRLIST list) override {
        std::string line = name_ + ".ModifyRecipients flags=" + std::to_string(flags);
        for (ULONG i = 0; list && i < list->cEntries; ++i) {
            std::string type, display, address, entry;
            for (ULONG j = 0; j < list->aEntries[i].cValues; ++j) {
                const SPropValue& v = list->aEntries[i].rgPropVals[j];
                if (v.ulPropTag == PR_RECIPIENT_TYPE) type = std::to_string(v.Value.l);
                else if (v.ulPropTag == PR_DISPLAY_NAME_A) display = textOf(v.Value.lpszA);
                else if (v.ulPropTag == PR_EMAIL_ADDRESS_A) address = textOf(v.Value.lpszA);
                else if (v.ulPropTag == PR_ENTRYID) entry = entryText(v.Value.bin.cb, v.Value.bin.lpb);
            }
            recipients.push_back(type + "|" + display + "|" + address + "|" + entry);
        }
        return answer(line + " entries=" + std::to_string(list ? list->cEntries : 0), "ModifyRecipients");
    }
    STDMETHODIMP CreateAttach(LPCIID, ULONG flags, ULONG* number, LPATTACH* out) override {
        HRESULT hr = answer(name_ + ".CreateAttach flags=" + std::to_string(flags), "CreateAttach");
        if (FAILED(hr)) return hr;
        Attach* a = new Attach(static_cast<int>(attachments.size()));
        a->addRef();  // the message keeps one
        attachments.push_back(a);
        if (number) *number = static_cast<ULONG>(attachments.size() - 1);
        *out = a;
        return S_OK;
    }
    STDMETHODIMP SubmitMessage(ULONG flags) override {
        HRESULT hr = answer(name_ + ".SubmitMessage " + std::to_string(flags), "SubmitMessage");
        if (FAILED(hr)) return hr;
        // The message as a mail client would take it from the outbox.
        record("subject=" + show(PR_SUBJECT_A));
        record("body=" + show(PR_BODY_A));
        record("class=" + show(PR_MESSAGE_CLASS_A));
        record("sentmail=" + show(PR_SENTMAIL_ENTRYID));
        for (const std::string& r : recipients) record("recip=" + r);
        std::string rtf = streamBytes(PR_RTF_COMPRESSED);
        if (!rtf.empty()) record("rtf=" + escaped(rtf));
        for (Attach* a : attachments) {
            if (!a->saved) continue;
            std::string data = a->streamBytes(PR_ATTACH_DATA_BIN);
            record("attach=" + a->show(PR_ATTACH_FILENAME_A) + "|" + a->show(PR_ATTACH_METHOD) + "|" +
                   a->show(PR_RENDERING_POSITION) + "|" + std::to_string(data.size()) + "|" + escaped(data));
        }
        return S_OK;
    }
    void freed() override {
        for (Attach* a : attachments) a->release();
    }
    std::vector<std::string> recipients;
    std::vector<Attach*> attachments;
};

class Folder : public FolderStubs, public Object {
public:
    Folder() : Object("Outbox") {}
    QM_UNKNOWN_METHODS(IID_IMAPIFolder)
    STDMETHODIMP CreateMessage(LPCIID, ULONG flags, LPMESSAGE* out) override {
        HRESULT hr = answer(name_ + ".CreateMessage flags=" + std::to_string(flags), "CreateMessage");
        if (FAILED(hr)) return hr;
        *out = new Message(++made_);
        return S_OK;
    }

private:
    int made_ = 0;
};

class Store : public StoreStubs, public Object, public PropBag {
public:
    explicit Store(const std::string& id) : Object("Store(" + id + ")") {
        SPropValue v = {};
        std::string outbox = "folder:Outbox", sent = "folder:Sent Items";
        v.ulPropTag = PR_IPM_OUTBOX_ENTRYID;
        v.Value.bin.cb = static_cast<ULONG>(outbox.size());
        v.Value.bin.lpb = reinterpret_cast<LPBYTE>(&outbox[0]);
        set(v);
        v.ulPropTag = PR_IPM_SENTMAIL_ENTRYID;
        v.Value.bin.cb = static_cast<ULONG>(sent.size());
        v.Value.bin.lpb = reinterpret_cast<LPBYTE>(&sent[0]);
        set(v);
    }
    QM_UNKNOWN_METHODS(IID_IMsgStore)
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* out) override {
        std::string tag = tags && tags->cValues ? hex(tags->aulPropTag[0]) : std::string();
        HRESULT hr = answer(name_ + ".GetProps " + tag, "GetProps " + tag);
        return FAILED(hr) ? hr : get(tags, count, out);
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG flags, ULONG* type, LPUNKNOWN* out) override {
        HRESULT hr = answer(name_ + ".OpenEntry " + entryText(cb, id) + " flags=" + std::to_string(flags), "OpenEntry");
        if (FAILED(hr)) return hr;
        if (type) *type = MAPI_FOLDER;
        *out = static_cast<IMAPIFolder*>(new Folder);
        return S_OK;
    }
};

// --- Address book, profiles, session ---------------------------------------

class AddrBook : public AddrBookStubs, public Object {
public:
    AddrBook() : Object("AddrBook") {}
    QM_UNKNOWN_METHODS(IID_IAddrBook)
    STDMETHODIMP ResolveName(ULONG_PTR parent, ULONG flags, LPTSTR, LPADRLIST list) override {
        std::string line = name_ + ".ResolveName parent=" + std::to_string(parent != 0) + " flags=" + std::to_string(flags);
        for (ULONG i = 0; list && i < list->cEntries; ++i) {
            const ADRENTRY& e = list->aEntries[i];
            line += " [";
            for (ULONG j = 0; j < e.cValues; ++j) {
                const SPropValue& v = e.rgPropVals[j];
                if (j) line += ",";
                line += hex(v.ulPropTag) + "=" +
                        (PROP_TYPE(v.ulPropTag) == PT_STRING8 ? textOf(v.Value.lpszA) : std::to_string(v.Value.l));
            }
            line += "]";
        }
        HRESULT hr = answer(line, "ResolveName");
        if (FAILED(hr)) return MAPI_E_NOT_FOUND;
        // As an address book does: each entry's values replaced by resolved ones.
        for (ULONG i = 0; list && i < list->cEntries; ++i) {
            ADRENTRY& e = list->aEntries[i];
            std::string display, type;
            LONG recipientType = 0;
            for (ULONG j = 0; j < e.cValues; ++j) {
                if (e.rgPropVals[j].ulPropTag == PR_DISPLAY_NAME_A && e.rgPropVals[j].Value.lpszA)
                    display = e.rgPropVals[j].Value.lpszA;
                if (e.rgPropVals[j].ulPropTag == PR_RECIPIENT_TYPE) recipientType = e.rgPropVals[j].Value.l;
            }
            LPSPropValue values = nullptr;
            allocate(4 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&values));
            values[0].ulPropTag = PR_DISPLAY_NAME_A;
            copyText(display.c_str(), values, &values[0].Value.lpszA);
            values[1].ulPropTag = PR_RECIPIENT_TYPE;
            values[1].Value.l = recipientType;
            values[2].ulPropTag = PR_EMAIL_ADDRESS_A;
            copyText(display.c_str(), values, &values[2].Value.lpszA);
            std::string id = "ab:" + display;
            values[3].ulPropTag = PR_ENTRYID;
            values[3].Value.bin.cb = static_cast<ULONG>(id.size());
            PropBag::allocateMore(id.size(), values, reinterpret_cast<LPVOID*>(&values[3].Value.bin.lpb));
            memcpy(values[3].Value.bin.lpb, id.data(), id.size());
            qmMAPIFreeBuffer(e.rgPropVals);
            e.rgPropVals = values;
            e.cValues = 4;
        }
        return S_OK;
    }
};

class ProfAdmin : public ProfAdminStubs, public Object {
public:
    ProfAdmin() : Object("ProfAdmin") {}
    QM_UNKNOWN_METHODS(IID_IProfAdmin)
    STDMETHODIMP GetProfileTable(ULONG flags, LPMAPITABLE* out) override {
        HRESULT hr = answer(name_ + ".GetProfileTable flags=" + std::to_string(flags), "GetProfileTable");
        if (FAILED(hr)) return hr;
        *out = new Table("profiles", rowsOf(standInEnv("QM_MAPIX_PROFILES"), "Home:0;Work:1"));
        return S_OK;
    }
};

class Session : public SessionStubs, public Object {
public:
    Session() : Object("Session") {}
    QM_UNKNOWN_METHODS(IID_IMAPISession)
    STDMETHODIMP GetMsgStoresTable(ULONG flags, LPMAPITABLE* out) override {
        HRESULT hr = answer(name_ + ".GetMsgStoresTable flags=" + std::to_string(flags), "GetMsgStoresTable");
        if (FAILED(hr)) return hr;
        *out = new Table("stores", rowsOf(standInEnv("QM_MAPIX_STORES"), "Archive:0;Mailbox:1"));
        return S_OK;
    }
    STDMETHODIMP OpenMsgStore(ULONG_PTR parent, ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags,
                              LPMDB* out) override {
        HRESULT hr = answer(name_ + ".OpenMsgStore parent=" + std::to_string(parent) + " " + entryText(cb, id) +
                                " iid=" + (iid ? "set" : "none") + " flags=" + hex(flags),
                            "OpenMsgStore");
        if (FAILED(hr)) return hr;
        *out = new Store(entryText(cb, id));
        return S_OK;
    }
    STDMETHODIMP OpenAddressBook(ULONG_PTR parent, LPCIID, ULONG flags, LPADRBOOK* out) override {
        HRESULT hr = answer(name_ + ".OpenAddressBook parent=" + std::to_string(parent) + " flags=" +
                                std::to_string(flags),
                            "OpenAddressBook");
        if (FAILED(hr)) return hr;
        *out = new AddrBook;
        return S_OK;
    }
    STDMETHODIMP Logoff(ULONG_PTR parent, ULONG flags, ULONG reserved) override {
        return answer(name_ + ".Logoff " + std::to_string(parent) + " " + std::to_string(flags) + " " +
                          std::to_string(reserved),
                      "Logoff");
    }
};

// --- Outlook's MIME converter ----------------------------------------------

class Converter : public IConverterSession, public Object {
public:
    Converter() : Object("Converter") {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidConverterSession)) {
            *out = static_cast<IConverterSession*>(this);
            addRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return addRef(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    STDMETHODIMP SetAdrBook(LPADRBOOK) QM_STUB
    STDMETHODIMP SetEncoding(int) QM_STUB
    STDMETHODIMP PlaceHolder1() QM_STUB
    STDMETHODIMP MIMEToMAPI(LPSTREAM stream, LPMESSAGE message, LPCSTR server, ULONG flags) override {
        std::string mime;
        char buf[4096];
        ULONG got = 0;
        while (stream && SUCCEEDED(stream->Read(buf, sizeof buf, &got)) && got > 0) mime.append(buf, got);
        std::string target = standInEnv("QM_MAPIX_MIME");
        if (!target.empty()) {
            ScopedHandle f(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            DWORD written = 0;
            if (f) WriteFile(f.get(), mime.data(), static_cast<DWORD>(mime.size()), &written, nullptr);
        }
        return answer("Converter.MIMEToMAPI bytes=" + std::to_string(mime.size()) + " message=" +
                          (message ? static_cast<Message*>(message)->name() : std::string("(none)")) +
                          " server=" + textOf(server) + " flags=" + hex(flags),
                      "MIMEToMAPI");
    }
    STDMETHODIMP MAPIToMIMEStm(LPMESSAGE, LPSTREAM, ULONG) QM_STUB
    STDMETHODIMP PlaceHolder2() QM_STUB
    STDMETHODIMP PlaceHolder3() QM_STUB
    STDMETHODIMP PlaceHolder4() QM_STUB
    STDMETHODIMP SetTextWrapping(BOOL, ULONG) QM_STUB
    STDMETHODIMP SetSaveFormat(int) QM_STUB
    STDMETHODIMP PlaceHolder5() QM_STUB
    STDMETHODIMP SetCharset(BOOL, void*, int) QM_STUB
};

class ConverterFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        record("Converter created");
        Converter* c = new Converter;
        HRESULT hr = c->QueryInterface(iid, out);
        c->release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

ConverterFactory converterFactory;

}  // namespace

extern "C" {

HRESULT WINAPI qmMAPIInitialize(LPVOID init) {
    const MAPIINIT_0* i = static_cast<const MAPIINIT_0*>(init);
    return answer("MAPIInitialize version=" + std::to_string(i ? i->ulVersion : 0) +
                      " flags=" + std::to_string(i ? i->ulFlags : 0),
                  "MAPIInitialize");
}

void WINAPI qmMAPIUninitialize() {
    std::string line = "MAPIUninitialize buffers=" + std::to_string(outstanding);
    for (Object* o : everyObject)
        if (o->alive()) line += " alive:" + o->name();
    record(line);
}

HRESULT WINAPI qmMAPILogonEx(ULONG_PTR parent, LPSTR profile, LPSTR password, ULONG flags, LPMAPISESSION* out) {
    HRESULT hr = answer("MAPILogonEx parent=" + std::to_string(parent) + " profile=" + textOf(profile) +
                            " password=" + textOf(password) + " flags=" + hex(flags),
                        "MAPILogonEx");
    if (FAILED(hr)) return hr;
    *out = new Session;
    return S_OK;
}

HRESULT WINAPI qmMAPIAdminProfiles(ULONG flags, LPPROFADMIN* out) {
    HRESULT hr = answer("MAPIAdminProfiles flags=" + std::to_string(flags), "MAPIAdminProfiles");
    if (FAILED(hr)) return hr;
    *out = new ProfAdmin;
    return S_OK;
}

SCODE WINAPI qmMAPIAllocateBuffer(ULONG size, LPVOID* out) {
    return allocate(size, out);
}

ULONG WINAPI qmMAPIFreeBuffer(LPVOID buffer) {
    if (!buffer) return S_OK;
    Block* b = static_cast<Block*>(buffer) - 1;
    InterlockedDecrement(&outstanding);
    while (b) {
        Block* more = b->more;
        HeapFree(GetProcessHeap(), 0, b);
        b = more;
    }
    return S_OK;
}

void WINAPI qmFreePadrlist(LPADRLIST list) {
    if (!list) return;
    record("FreePadrlist entries=" + std::to_string(list->cEntries));
    for (ULONG i = 0; i < list->cEntries; ++i) qmMAPIFreeBuffer(list->aEntries[i].rgPropVals);
    qmMAPIFreeBuffer(list);
}

HRESULT WINAPI qmRTFSync(LPMESSAGE, ULONG flags, BOOL* updated) {
    if (updated) *updated = TRUE;
    return answer("RTFSync flags=" + std::to_string(flags), "RTFSync");
}

HRESULT WINAPI qmWrapCompressedRTFStream(LPSTREAM compressed, ULONG flags, LPSTREAM* out) {
    HRESULT hr = answer("WrapCompressedRTFStream flags=" + hex(flags), "WrapCompressedRTFStream");
    if (FAILED(hr)) return hr;
    // The text is kept as written: the transcript shows it.
    compressed->AddRef();
    *out = compressed;
    return S_OK;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!IsEqualCLSID(clsid, kClsidConverterSession)) return CLASS_E_CLASSNOTAVAILABLE;
    return converterFactory.QueryInterface(iid, out);
}

HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

}  // extern "C"
