/*
 * Sends a mail through Outlook's automation objects, with subject, body and recipients read from
 * the settings. sendWithOutlook first checks that every file can be read, then creates the item,
 * fills it, attaches the files and either sends or displays it. NamedCopy renames the PDF for the
 * moment of attaching, so that the attachment carries the wanted name. Outlook failures arrive as
 * ComError, and the catch moves the PDF back before it reports them.
 */
#include "OutlookSend.h"

#include "App.h"
#include "DispatchCall.h"
#include "EmailSend.h"
#include "Handles.h"
#include "HtmlText.h"
#include "Registry.h"

namespace {

const long kFolderOutbox = 4;     // olFolderOutbox
const long kAttachByValue = 1;    // olByValue
const long kAttachPosition = 15000;

TString afterLastBackslash(const TString& path) {
    size_t cut = path.rfind('\\');
    return cut == TString::npos ? path : path.substr(cut + 1);
}

// The name alone: nothing that would lead out of the work folder.
TString bareName(const TString& name) {
    // The colon counts as a separator too, so C:report.pdf gives report.pdf. For "." or ".." the
    // result is empty, and the caller falls back to the PDF's own file name.
    size_t cut = name.find_last_of(TEXT("\\/:"));
    TString bare = cut == TString::npos ? name : name.substr(cut + 1);
    if (bare == TEXT(".") || bare == TEXT("..")) bare.clear();
    return bare;
}

WString wideOf(const TString& text) {
#ifdef UNICODE
    return text;
#else
    return toWideString(text.c_str(), CP_ACP);
#endif
}

bool readable(const TString& path) {
    // Sharing for reading and writing lets the test succeed while another program has the file
    // open for writing, if that program shares it too. The handle is closed on return.
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(f);
}

bool exists(const TString& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void report(const TString& text, DWORD code = 0) {
    // The last error is set just before the report, so a code from some earlier call does not
    // remain; the default 0 clears it.
    SetLastError(code);
    app().reportErrorText(text);
}

// The PDF under the name the recipient sees, for the time Outlook takes
// its copy: moved beside itself, or into a folder of its own below the same
// folder when a file of that name is there already, and moved back after.
class NamedCopy {
public:
    bool place(const TString& pdfPath, const TString& name) {
        pdf_ = pdfPath;
        size_t cut = pdfPath.rfind('\\');
        TString folder = cut == TString::npos ? TString() : pdfPath.substr(0, cut + 1);
        named_ = folder + name;
        // The PDF already has the right name. moved_ stays false, so restore does nothing.
        if (named_ == pdf_) return true;
        if (exists(named_)) {
            // Tries 100 numbers in a row from the low 16 bits of the tick count: from 65534 it
            // tries qmmail65534, qmmail65535, qmmail65536 and so on. CreateDirectory fails for a
            // name in use, so a folder that exists is never taken over.
            for (unsigned n = GetTickCount() & 0xffff, tries = 0; tries < 100; ++n, ++tries) {
                TString sub = folder + TEXT("qmmail") + decimalText<TCHAR>(static_cast<int>(n));
                if (CreateDirectory(sub.c_str(), nullptr)) {
                    subfolder_ = sub;
                    break;
                }
            }
            if (subfolder_.empty()) return false;
            named_ = subfolder_ + TEXT("\\") + name;
        }
        // With no flags the move neither replaces an existing file nor copies to another volume.
        if (!MoveFileEx(pdf_.c_str(), named_.c_str(), 0)) {
            removeSubfolder();
            return false;
        }
        moved_ = true;
        return true;
    }
    bool restore() {
        if (!moved_) return true;
        // Cleared before the move, so the catch in sendWithOutlook can call restore again without
        // moving twice.
        moved_ = false;
        bool ok = MoveFileEx(named_.c_str(), pdf_.c_str(), 0) != 0;
        // If the move back fails, the PDF is still in the subfolder, so the folder is left.
        if (ok) removeSubfolder();
        return ok;
    }
    const TString& named() const { return named_; }

private:
    void removeSubfolder() {
        if (!subfolder_.empty()) RemoveDirectory(subfolder_.c_str());
        subfolder_.clear();
    }
    TString pdf_, named_, subfolder_;
    bool moved_ = false;
};

}  // namespace

// Returns true once the message was sent or merely displayed. Each false has been reported
// already.
bool sendWithOutlook(HKEY settings, const TString& pdfPath, const std::vector<std::string>& attachments,
                     const TString& attachmentName, bool allowDisplay) {
    // A file Outlook could not take would leave the message without it: the
    // send fails before anything is made.
    for (const std::string& path : attachments) {
        TString wide = toTString(path.c_str(), CP_ACP);
        if (!readable(wide)) {
            report(TEXT("Could not read the attachment [") + wide + TEXT("]"));
            return false;
        }
    }
    // A PDF path of one character or none means that there is no PDF to attach.
    if (pdfPath.size() > 1 && !readable(pdfPath)) {
        report(TEXT("Could not read the attachment [") + pdfPath + TEXT("]"));
        return false;
    }
    CLSID clsid = {};
    HRESULT hr = CLSIDFromProgID(toWideString("Outlook.Application").c_str(), &clsid);
    ScopedComPtr<IDispatch> created;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, created.putVoid());
    if (FAILED(hr) || !created) {
        report(TEXT("Outlook not found. No message sent."), static_cast<DWORD>(hr));
        return false;
    }
    Disp outlook(created.release());
    // Declared outside the try so that the catch can still move the PDF back.
    NamedCopy copy;
    try {
        Disp mapi = outlook.callObject("GetNamespace", {Variant::fromText("MAPI")});
        Disp outbox = mapi.callObject("GetDefaultFolder", {Variant::fromLong(kFolderOutbox)});
        Disp item = outbox.object("Items").callObject("Add");

        std::string body = readEmailText(settings, TEXT("EmailBody"));
        replaceBackslashN(body);
        item.put("Subject", Variant::fromText(readEmailText(settings, TEXT("EmailSubject")).c_str()));
        if (mail::looksLikeHtml(body.c_str()))
            item.put("HTMLBody", Variant::fromText(mail::asHtmlDocument(body).c_str()));
        else
            item.put("Body", Variant::fromText(body.c_str()));
        std::string to = readEmailText(settings, TEXT("EmailTo"));
        std::string cc = readEmailText(settings, TEXT("EmailCC"));
        std::string bcc = readEmailText(settings, TEXT("EmailBCC"));
        if (!to.empty()) item.put("To", Variant::fromText(to.c_str()));
        if (!cc.empty()) item.put("CC", Variant::fromText(cc.c_str()));
        if (!bcc.empty()) item.put("BCC", Variant::fromText(bcc.c_str()));

        Disp files = item.object("Attachments");
        auto add = [&](const TString& source, const TString& shown) {
            files.call("Add", {Variant::fromWide(wideOf(source).c_str()), Variant::fromLong(kAttachByValue),
                               Variant::fromLong(kAttachPosition), Variant::fromWide(wideOf(shown).c_str())});
        };
        if (pdfPath.size() > 1) {
            TString name = bareName(attachmentName);
            if (!name.empty()) {
                if (!copy.place(pdfPath, name)) {
                    report(TEXT("Error copying temporary file - shut down all open PDF's."), GetLastError());
                    return false;
                }
                add(copy.named(), name);
                // Attaching by value gives Outlook its own copy, so the PDF returns to its old
                // name at once, before the item is sent or shown.
                if (!copy.restore()) {
                    report(TEXT("Error copying temporary file2 - shut down all open PDF's."), GetLastError());
                    return false;
                }
            } else {
                add(pdfPath, afterLastBackslash(pdfPath));
            }
        }
        for (const std::string& path : attachments) {
            TString wide = toTString(path.c_str(), CP_ACP);
            add(wide, afterLastBackslash(wide));
        }

        // Sending directly needs a To address, and either display is not allowed or
        // AutomatedMapiSend is not 0. With a filled To, display allowed and the setting at 0, the
        // user gets the message window.
        bool sendNow = !to.empty() && (!allowDisplay || readDwordValue(settings, TEXT("AutomatedMapiSend"), 0) != 0);
        if (sendNow)
            item.call("Send");
        else
            item.call("Display");
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        mapi.call("Logoff");
        return true;
    } catch (const ComError& e) {
        if (!copy.restore())
            report(TEXT("Error copying temporary file2 - shut down all open PDF's."), GetLastError());
        TCHAR code[16];
        wsprintf(code, TEXT("%x"), static_cast<unsigned>(e.hr));
        report(TString(TEXT("Outlook COM Error: ")) + code + TEXT(" ") + toTString(e.description.c_str(), CP_ACP) +
               TEXT("\n"));
        return false;
    }
}
