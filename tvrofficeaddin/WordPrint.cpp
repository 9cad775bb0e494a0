// The Word print road: the four print buttons, the range to print, the
// document prepared (headings to bookmarks, link markers), Word's active
// printer switched for the print, and the user's document put back.
#include "AddinSupport.h"
#include "DebugOutput.h"
#include "Errors.h"
#include "OfficeAddin.h"
#include "PrintProtocol.h"
#include "PrinterOptions.h"
#include "Reporter.h"
#include "WordDocument.h"
#include "resource.h"

void mailMerge(PrintActionButton& button);

namespace {

const int kWdGoToPage = 1;
const int kWdGoToLast = -1;
const int kWdDoNotSaveChanges = 0;
// Values for the Range argument of Word's PrintOut. The current page is printed as a selection
// too, so these do not match PrintKind one to one.
const long kPrintAll = 0;
const long kPrintSelection = 1;

enum PrintKind { kWhole = 0, kSelection = 1, kCurrentPage = 2 };

// The preparing steps report through the real dispatcher.
class DispatcherProgress : public PrintProgress {};

// Switches Word to the button's printer for a single PrintOut and back again. A progress window
// that is already open just gets a new text; otherwise the print is started here.
void wordAddinPrintOut(PrintActionButton& button, const Disp& word, long printRange) {
    if (isProgressShown())
        sendProgressText(loadAddinString(IDS_PRINTING));
    else
        button.startPrint(IDS_PRINTING);
    // Read before the switch and declared before restore, which refers to it: locals are destroyed
    // in reverse order, so the value is still there when the destructor puts it back.
    Variant previous = word.get("ActivePrinter");
    word.put("ActivePrinter", Variant::fromWide(button.printerWide.c_str()));
    // The user's printer comes back even when the print fails.
    struct Restore {
        const Disp& word;
        Variant& previous;
        ~Restore() {
            // The destructor may run while a failed PrintOut is unwinding, and a second exception
            // leaving it would end the program. A failure to restore is therefore just traced.
            try {
                word.put("ActivePrinter", previous);
            } catch (const ComError& e) {
                traceComError(".\\WordAddin", 0, __LINE__, e);
            }
        }
    } restore{word, previous};
    writePsApp();
    // The first argument turns background printing off, so the call returns after Word has handed
    // over the job. With it on, the printer could be switched back, and the document closed, while
    // Word was still printing.
    word.object("ActiveDocument")
        .call("PrintOut", {Variant::fromBool(false), Variant::missing(), Variant::fromLong(printRange)});
}

// Closes the document without its markers and opens it again from disk; the
// user is told where it is when it does not open again.
void reopen(const Disp& word, const Disp& document) {
    // Declared outside the try so that the handler can tell how far the work got: an empty name
    // means the failure came before Close was tried, and no message is shown.
    TString fullName;
    try {
        // Read-only state, path and name are read first, because a closed document no longer
        // answers. The state is passed to Open so that the document comes back as the user had it.
        bool readOnly = document.get("ReadOnly").toBool();
        std::string path = document.get("Path").toText(), name = document.get("Name").toText();
        std::string separator = word.get("PathSeparator").toText();
        // A document without a folder has an empty Path, and a separator in front of its name
        // would point to the root of the drive.
        std::string full = path.empty() ? name : path + separator + name;
        fullName = toTString(full.c_str());
        document.call("Close", {Variant::fromInt(kWdDoNotSaveChanges)});
        word.object("Documents").call("Open", {Variant::fromText(full.c_str()), Variant::missing(),
                                               Variant::fromBool(readOnly)});
    } catch (const ComError& e) {
        traceComError(".\\WordAddin", 0, __LINE__, e);
        if (!fullName.empty()) {
            TString text = TEXT("Quiremill could not open the document again after printing it.\n\nIt is saved as:\n") +
                           fullName;
            reportBox(nullptr, text.c_str(), TEXT("Quiremill"), MB_OK | MB_ICONEXCLAMATION);
        }
    }
}

void printWordDocument(PrintActionButton& button, PrintKind kind) {
    PrinterOptions options(button.keyName.c_str());
    Disp word = Disp::query(button.owner->application);
    // These flags live outside the try so that the clean-up at the end also runs after a ComError.
    // The early returns below happen while both are still false, so they leave nothing to undo.
    bool started = false, mustReopen = false;
    Disp document;
    try {
        document = word.object("ActiveDocument");
        Disp selection = word.object("Selection");
        Disp userRange = selection.object("Range");
        long userStart = userRange.get("Start").toLong(), userEnd = userRange.get("End").toLong();

        Disp range;
        if (kind == kWhole) {
            range = document.callObject("Range");
        } else if (kind == kSelection) {
            range = document.callObject("Range", {Variant::fromLong(userStart), Variant::fromLong(userEnd)});
        } else {
            // GoTo on the selection moves the selection itself, which is why the user's range is
            // selected again before the neighbouring pages are looked for.
            long last = selection.callObject("GoTo", {Variant::fromInt(kWdGoToPage), Variant::fromInt(kWdGoToLast)})
                            .get("Start")
                            .toLong();
            if (userStart < last) {
                userRange.call("Select");
                // Going to the next page and then back one gives the start of the user's page.
                // With pages at 0, 100 and 200 and the cursor at 130, next is 200, previous is
                // 100, and the range runs from 100 to 199.
                long next = word.object("Selection").callObject("GoToNext", {Variant::fromInt(kWdGoToPage)})
                                .get("Start")
                                .toLong();
                long previous = word.object("Selection")
                                    .callObject("GoToPrevious", {Variant::fromInt(kWdGoToPage)})
                                    .get("Start")
                                    .toLong();
                range = document.callObject("Range", {Variant::fromLong(previous), Variant::fromLong(next - 1)});
            } else {
                // The last page has no next page to measure from, so its range ends with the
                // document.
                long end = document.callObject("Range").get("End").toLong();
                range = document.callObject("Range", {Variant::fromLong(last), Variant::fromLong(end)});
            }
        }
        // With background pagination off, Word's page breaks may be out of date, and the page
        // table below is built from them.
        if (!word.object("Options").get("Pagination").toBool()) document.call("Repaginate");

        bool hasLinks = range.object("Hyperlinks").get("Count").toLong() > 0;
        bool hasToc = kind == kWhole && document.object("TablesOfContents").get("Count").toLong() > 0;
        // The markers are removed by closing without saving and opening again from disk, so
        // unsaved edits would be lost with them. A document without links is not closed and needs
        // no saving.
        if (hasLinks && !document.get("Saved").toBool()) {
            if (reportBox(nullptr, loadAddinString(IDS_MUST_SAVE).c_str(), TEXT("Quiremill"),
                          MB_OKCANCEL | MB_ICONWARNING) != IDOK)
                return;
            bool saved = false;
            try {
                document.call("Save");
                // Save can return without an error and without having saved, so the document
                // itself is asked.
                saved = document.get("Saved").toBool();
            } catch (const ComError& e) {
                SetLastError(static_cast<DWORD>(e.hr));
            }
            if (!saved) {
                showLastError(nullptr, TEXT("Save Error"), MB_OK | MB_ICONEXCLAMATION);
                return;
            }
        }

        button.startPrint(0);
        started = true;
        word.put("ScreenUpdating", Variant::fromBool(false));
        DispatcherProgress progress;
        // Built before markers go in, so its page starts are those of the user's own text.
        PageTable pages(range);
        if (hasToc) headingsToBookmarks(document, range, pages, button.keyName.c_str(), progress);
        if (!isCancelled() && hasLinks) {
            // Set before the insertion: if it fails halfway, the markers already placed still have
            // to go.
            mustReopen = true;
            insertLinkMarkers(document, range, pages, progress);
        }
        if (!isCancelled()) {
            long printRange = kPrintAll;
            if (kind != kWhole) {
                // PrintOut is told to print the selection, so the range has to be selected, for
                // the current page as well. The user's own selection is put back after the print.
                range.call("Select");
                printRange = kPrintSelection;
            }
            word.put("ScreenUpdating", Variant::fromBool(true));
            wordAddinPrintOut(button, word, printRange);
            Disp user = document.callObject("Range", {Variant::fromLong(userStart), Variant::fromLong(userEnd)});
            word.object("ActiveWindow").call("ScrollIntoView", {Variant::fromDispatch(user.get())});
            user.call("Select");
        }
    } catch (const ComError& e) {
        // The line given to the trace tells the kinds apart: 1122 for a selection, 1150 for the
        // current page.
        int line = kind == kSelection ? 1122 : kind == kCurrentPage ? 1150 : __LINE__;
        traceComError(".\\WordAddin", 0, line, e);
    }
    if (started) button.stopPrint();
    if (mustReopen && document) reopen(word, document);
    try {
        // Repeated here because a cancel or an error skips the earlier switch and would leave
        // Word's window frozen. It has its own try, as Word may no longer answer.
        word.put("ScreenUpdating", Variant::fromBool(true));
    } catch (const ComError&) {
    }
}

}  // namespace

void WordAddin::print(PrintActionButton& button) {
    switch (button.captionId()) {
    case IDS_CREATE_PDF:
        printWordDocument(button, kWhole);
        break;
    case IDS_EMAIL_PDF: {
        SetLocaleGuard guard(language.c_str());
        // Written to the printer's key before the print starts, so that it is in place when the
        // job arrives; the print itself is the same as for the PDF button.
        PrinterOptions(button.keyName.c_str()).setDword(TEXT("EmailOneShot"), 1);
        printWordDocument(button, kWhole);
        break;
    }
    case IDS_SELECTION: {
        SetLocaleGuard guard(language.c_str());
        printWordDocument(button, kSelection);
        break;
    }
    case IDS_CURRENT_PAGE: {
        SetLocaleGuard guard(language.c_str());
        printWordDocument(button, kCurrentPage);
        break;
    }
    case IDS_MAIL_MERGE: {
        SetLocaleGuard guard(language.c_str());
        mailMerge(button);
        break;
    }
    default: break;
    }
}
