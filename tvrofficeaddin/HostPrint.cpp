// The print roads of Excel, PowerPoint and Outlook: Excel and PowerPoint
// name the printer in their print command, Outlook prints to the Windows
// default printer, which is made the suite's printer for the moment.
#include "AddinSupport.h"
#include "DefaultPrinter.h"
#include "DebugOutput.h"
#include "Errors.h"
#include "OfficeAddin.h"
#include "PrintLink.h"
#include "PrintProtocol.h"
#include "PrinterOptions.h"
#include "Reporter.h"
#include "WordDocument.h"
#include "resource.h"

#include <cstdio>

namespace {

// --- Excel ----------------------------------------------------------------------

void excelPrintOut(const Disp& target, const PrintActionButton& button) {
    // The arguments go by position: From, To, Copies and Preview are left to Excel's defaults, and
    // the fifth is ActivePrinter. Workbook, sheet and sheet collection all take this same list, so
    // one helper serves every caller.
    target.call("PrintOut", {Variant::missing(), Variant::missing(), Variant::missing(), Variant::missing(),
                             Variant::fromWide(button.printerWide.c_str())});
}

}  // namespace

// Each case fetches its own object from Excel, prints it through excelPrintOut and catches
// ComError itself, so a failed automation call is traced and not passed on to the caller. Where
// startPrint is used, stopPrint follows here only if a later step throws; after a successful
// PrintOut the button is left started.
void ExcelAddin::print(PrintActionButton& button) {
    SetLocaleGuard guard(language.c_str());
    PrinterOptions options(button.keyName.c_str());
    Disp excel = Disp::query(application);
    switch (button.captionId()) {
    case IDS_CREATE_PDF:
        try {
            Disp book = Disp::fromVariant(excel.get("ActiveWorkbook"));
            if (!book) return;
            writePsApp();
            excelPrintOut(book, button);
        } catch (const ComError& e) {
            traceComError(".\\ExcelAddin", 0, 81, e);
        }
        break;
    case IDS_EMAIL_PDF: {
        // Tells the handler whether startPrint was reached, so that stopPrint is not called for a
        // print that never began, for example when ActiveWorkbook itself throws.
        bool started = false;
        try {
            Disp book = Disp::fromVariant(excel.get("ActiveWorkbook"));
            if (!book) return;
            button.startPrint(IDS_PRINTING);
            started = true;
            options.setDword(TEXT("EmailOneShot"), 1);
            writePsApp();
            excelPrintOut(book, button);
        } catch (const ComError& e) {
            if (started) button.stopPrint();
            traceComError(".\\ExcelAddin", 0, 137, e);
        }
        break;
    }
    case IDS_SELECTED_CELLS: {
        bool started = false;
        // These stand outside the try because the restore after it needs them. The two flags
        // record how far the work got: an error before the print area was written leaves nothing
        // to put back.
        Disp setup;
        Variant previousArea;
        bool areaChanged = false;
        try {
            Disp sheet = Disp::fromVariant(excel.get("ActiveSheet"));
            Disp selection = Disp::fromVariant(excel.get("Selection"));
            if (!sheet || !selection) return;
            setup = sheet.object("PageSetup");
            // Must be read before the selection's address is written over it; this variant is the
            // only copy of the user's setting.
            previousArea = setup.get("PrintArea");
            // A1 style, absolute.
            Variant address = selection.get("Address");
            setup.put("PrintArea", address);
            areaChanged = true;
            button.startPrint(IDS_PRINTING);
            started = true;
            writePsApp();
            excelPrintOut(sheet, button);
        } catch (const ComError& e) {
            if (started) button.stopPrint();
            traceComError(".\\ExcelAddin", 0, 204, e);
        }
        // The workbook's own print area comes back: the selection was only
        // for this print.
        if (areaChanged) {
            // The restore has a try of its own, since it also runs after a failed print and a
            // second error would otherwise leave the method.
            try {
                setup.put("PrintArea", previousArea);
            } catch (const ComError& e) {
                traceComError(".\\ExcelAddin", 0, __LINE__, e);
            }
        }
        break;
    }
    case IDS_SELECTED_SHEETS: {
        bool started = false;
        try {
            // SelectedSheets is a collection with its own PrintOut, so the grouped sheets are sent
            // by one call instead of a loop over them.
            Disp sheets = Disp::fromVariant(excel.object("ActiveWindow").get("SelectedSheets"));
            if (!sheets) return;
            button.startPrint(IDS_PRINTING);
            started = true;
            writePsApp();
            excelPrintOut(sheets, button);
        } catch (const ComError& e) {
            if (started) button.stopPrint();
            traceComError(".\\ExcelAddin", 0, 265, e);
        }
        break;
    }
    default: break;
    }
}

// --- PowerPoint -------------------------------------------------------------------

namespace {

// These are the values of PowerPoint's PpPrintRangeType. They are written unchanged to
// PrintOptions.RangeType, so the numbers must stay; printPresentation also uses them to choose
// which slides to read.
const int kPpRangeAll = 1;
const int kPpRangeSelection = 2;
const int kPpRangeCurrent = 3;

// Trims blanks, line ends and full stops from both ends, then drops line breaks inside the text
// and turns tabs into blanks. " Sales\tplan.\r" becomes "Sales plan", but "Line\nbreak" becomes
// "Linebreak", as nothing takes the place of the break. Text made of cut characters alone gives an
// empty string, which the caller skips.
std::string cleanText(const std::string& in) {
    const std::string cut = "\n\t\r .";
    std::size_t b = in.find_first_not_of(cut);
    if (b == std::string::npos) return std::string();
    std::size_t e = in.find_last_not_of(cut);
    std::string out;
    for (char c : in.substr(b, e - b + 1)) {
        if (c == '\n' || c == '\r') continue;
        out += c == '\t' ? ' ' : c;
    }
    return out;
}

// Only auto shapes (1), placeholders (14) and text boxes (17) count as sources of headings.
// HasTextFrame is asked before TextFrame is touched, because a shape may have none. Office's true
// is -1, hence the tests against zero and not against 1.
bool hasTextFrame(const Disp& shape) {
    long type = shape.get("Type").toLong();
    if (type != 1 && type != 14 && type != 17) return false;
    if (!shape.get("HasTextFrame").toLong()) return false;
    return shape.object("TextFrame").get("HasText").toLong() != 0;
}

// Turns the paragraphs of the listed slides into bookmarks. The page written is the 1-based place
// in the list, not the slide's own index: with list {4, 7}, headings of slide 7 get page 2.
// Cancelling returns before storeBookmarksXml, so a half-read set is not stored.
void slidesToBookmarks(const Disp& slides, const std::vector<long>& list, const TCHAR* keyName) {
    sendProgressText(loadAddinString(IDS_READING_HEADINGS));
    addin::BookmarkXmlWriter writer;
    for (std::size_t s = 1; s <= list.size(); ++s) {
        if (isCancelled()) return;
        char text[120];
        std::snprintf(text, sizeof text, fromTString(loadAddinString(IDS_HEADING_N).c_str()).c_str(),
                      static_cast<int>(s));
        sendProgressText(toTString(text));
        Disp slide = slides.callObject("Item", {Variant::fromLong(list[s - 1])});
        Disp shapes = slide.object("Shapes");
        long shapeCount = shapes.get("Count").toLong();
        // Starts afresh for each slide: the first heading accepted on a slide becomes its level 0
        // entry and later ones go below it.
        bool first = true;
        for (long i = 1; i <= shapeCount; ++i) {
            Disp shape = shapes.callObject("Item", {Variant::fromLong(i)});
            if (!hasTextFrame(shape)) continue;
            Disp textRange = shape.object("TextFrame").object("TextRange");
            // PowerPoint cuts a range that runs past the end, so asking for 99999 paragraphs
            // yields those that exist, and Count gives their number. The sentence count below
            // works the same way.
            long paragraphs =
                textRange.callObject("Paragraphs", {Variant::fromLong(1), Variant::fromLong(99999)}).get("Count").toLong();
            for (long p = 1; p <= paragraphs; ++p) {
                Disp paragraph = textRange.callObject("Paragraphs", {Variant::fromLong(p), Variant::fromLong(1)});
                Disp sentence = paragraph.callObject("Sentences", {Variant::fromLong(1), Variant::fromLong(1)});
                std::string title = cleanText(sentence.get("Text").toText());
                if (title.empty()) continue;
                std::string word =
                    cleanText(paragraph.callObject("Words", {Variant::fromLong(1), Variant::fromLong(1)}).get("Text").toText());
                // The first sentence may be no more than a number. If "1. Goals" is split after
                // the full stop, sentence and word both clean to "1", so two sentences are taken
                // and the title becomes "1. Goals". A paragraph with one word and no second
                // sentence gets no bookmark and leaves "first" as it was.
                if (title == word) {
                    long count = paragraph.callObject("Sentences", {Variant::fromLong(1), Variant::fromLong(99999)})
                                     .get("Count")
                                     .toLong();
                    if (count < 2) continue;
                    title = cleanText(paragraph.callObject("Sentences", {Variant::fromLong(1), Variant::fromLong(2)})
                                          .get("Text")
                                          .toText());
                }
                // Level 0 is kept for the slide's first heading, so the others start at 1. Indents
                // 1 and 2 both give level 1, indent 3 gives 2 and indent 5 gives 4.
                int level = 0;
                if (!first) {
                    long indent = sentence.get("IndentLevel").toLong();
                    level = indent == 1 ? 1 : static_cast<int>(indent - 1);
                }
                first = false;
                writer.addBookmark(level, static_cast<int>(s), title);
            }
        }
    }
    storeBookmarksXml(keyName, writer);
}

// The slide index between the first and second comma of PowerPoint's
// sub-address ("id,index,title"); 0 when it has no two commas.
long slideIndexOf(const std::string& subAddress) {
    // For "256,3,Agenda" the commas are at 3 and 5, so the one character between them gives 3.
    // Further commas in the title do no harm, as the search stops at the second. Text that is not
    // a number gives 0 as well, which matches no slide because PowerPoint counts from 1.
    std::size_t a = subAddress.find(',');
    if (a == std::string::npos) return 0;
    std::size_t b = subAddress.find(',', a + 1);
    if (b == std::string::npos) return 0;
    return std::atol(subAddress.substr(a + 1, b - a - 1).c_str());
}

// Lays a small OLE object on the slide for each hyperlink found in its text. This changes the open
// presentation, so the caller must have it saved beforehand and must close and reopen it
// afterwards. Cancelling is checked between slides, so markers already placed remain until then.
int slideLinkMarkers(const Disp& presentation, const Disp& slides, const std::vector<long>& list) {
    sendProgressText(loadAddinString(IDS_READING_HEADINGS));
    float pageHeight = presentation.object("PageSetup").get("SlideHeight").toFloat();
    int inserted = 0;
    for (long index : list) {
        if (isCancelled()) break;
        Disp slide = slides.callObject("Item", {Variant::fromLong(index)});
        Disp shapes = slide.object("Shapes");
        long shapeCount = shapes.get("Count").toLong();
        // The shapes are collected before any marker is added. Markers join the same Shapes
        // collection, and looking them up while inserting would mix the new objects into the walk.
        std::vector<Disp> textShapes;
        for (long i = 1; i <= shapeCount; ++i) {
            Disp shape = shapes.callObject("Item", {Variant::fromLong(i)});
            if (shape.get("HasTextFrame").toLong() && shape.object("TextFrame").get("HasText").toLong())
                textShapes.push_back(shape);
        }
        for (const Disp& shape : textShapes) {
            Disp text = shape.object("TextFrame").object("TextRange");
            long length = text.get("Length").toLong();
            for (long start = 1; start <= length; ++start) {
                Disp c = text.callObject("Characters", {Variant::fromLong(start), Variant::fromLong(1)});
                // Item 1 of ActionSettings is the mouse-click action; a link that reacts only to
                // the pointer passing over is not looked at.
                Disp link = c.object("ActionSettings").callObject("Item", {Variant::fromLong(1)}).object("Hyperlink");
                std::string address = link.get("Address").toText(), sub = link.get("SubAddress").toText();
                if (address.empty() && sub.empty()) continue;
                // Grows the run while the next character has the same address and sub-address, so
                // a link gets one marker and not one per letter. For a link on characters 4 to 8,
                // n ends at 5; start then moves to 8 and the loop steps on to 9. The length check
                // ends the run if PowerPoint returns fewer characters than asked for.
                long n = 1;
                while (start + n <= length) {
                    Disp longer = text.callObject("Characters", {Variant::fromLong(start), Variant::fromLong(n + 1)});
                    if (longer.get("Length").toLong() != n + 1) break;
                    Disp last = text.callObject("Characters", {Variant::fromLong(start + n), Variant::fromLong(1)});
                    Disp l2 = last.object("ActionSettings").callObject("Item", {Variant::fromLong(1)}).object("Hyperlink");
                    if (l2.get("Address").toText() != address || l2.get("SubAddress").toText() != sub) break;
                    ++n;
                }
                Disp range = text.callObject("Characters", {Variant::fromLong(start), Variant::fromLong(n)});
                addin::LinkTarget target;
                target.width = range.get("BoundWidth").toFloat();
                target.height = range.get("BoundHeight").toFloat();
                target.target = address;
                bool ok = true;
                // No address means a place in this presentation. Its slide is looked up in the
                // printed list to get a 0-based page: with list {4, 7, 9}, a link to slide 7 gets
                // page 1. If that slide is not being printed, ok stays false and no marker is
                // made, since the output has no page to go to.
                if (address.empty()) {
                    long slideIndex = slideIndexOf(sub);
                    ok = false;
                    for (std::size_t k = 0; k < list.size(); ++k)
                        if (list[k] == slideIndex) {
                            target.page = static_cast<int>(k);
                            ok = true;
                        }
                    target.x = 0;
                    // The full height means the top of the page, because the /XYZ position that
                    // buildLinkMarkerRecord writes counts y upwards from the bottom.
                    target.y = pageHeight;
                }
                if (ok) {
                    // AddOLEObject has no argument for the link data, so the target is set before
                    // the object is created and cleared after it; keep this order.
                    setPendingLink(target);
                    float left = range.get("BoundLeft").toFloat();
                    // PowerPoint measures downwards from the top of the slide, so adding the
                    // height puts the one-point marker at the lower left corner of the linked
                    // text.
                    float top = range.get("BoundTop").toFloat() + target.height;
                    slide.object("Shapes").call(
                        "AddOLEObject", {Variant::fromFloat(left), Variant::fromFloat(top), Variant::fromFloat(1),
                                         Variant::fromFloat(1), Variant::fromText(kPrintLinkProgId),
                                         Variant::fromText(""), Variant::fromBool(false), Variant::missing(),
                                         Variant::missing(), Variant::missing(), Variant::fromBool(false)});
                    clearPendingLink();
                    ++inserted;
                }
                start += n - 1;
            }
        }
    }
    return inserted;
}

// Sends the presentation to the button's printer and puts the former ActivePrinter back whether
// PrintOut succeeds or throws. The error is thrown on, so that printPresentation traces it and
// still does its own tidying.
void powerPointPrint(PrintActionButton& button, const Disp& presentation, int rangeType) {
    // printPresentation has already called startPrint; if its progress display is up, only the
    // text changes and the print is not started twice.
    if (isProgressShown())
        sendProgressText(loadAddinString(IDS_PRINTING));
    else
        button.startPrint(IDS_PRINTING);
    Disp printOptions = presentation.object("PrintOptions");
    Variant previous = printOptions.get("ActivePrinter");
    printOptions.put("RangeType", Variant::fromLong(rangeType));
    printOptions.put("ActivePrinter", Variant::fromWide(button.printerWide.c_str()));
    // With background printing off, PrintOut returns only after the slides have been handed over.
    // The printer is reset straight afterwards and the caller may close the presentation, neither
    // of which may happen while it is still printing.
    printOptions.put("PrintInBackground", Variant::fromBool(false));
    writePsApp();
    try {
        presentation.call("PrintOut", {Variant::fromLong(-1), Variant::fromLong(-1), Variant::fromText(""),
                                       Variant::fromLong(1), Variant::fromBool(true)});
    } catch (const ComError&) {
        printOptions.put("ActivePrinter", previous);
        throw;
    }
    printOptions.put("ActivePrinter", previous);
}

// Runs the whole PowerPoint print: collect the slides, have unsaved work saved if there are links,
// write bookmarks, place link markers, print, and finally reload the file to get rid of the
// markers. Cancelling skips the steps still ahead but not the tidying at the end. traceLine only
// labels the trace entry.
void printPresentation(PrintActionButton& button, int rangeType, int traceLine) {
    Disp ppt = Disp::query(button.owner->application);
    bool started = false, reopen = false;
    Disp presentation;
    try {
        presentation = ppt.object("ActivePresentation");
        Disp slides = presentation.object("Slides");
        Disp range;
        if (rangeType == kPpRangeAll)
            range = slides.callObject("Range");
        else if (rangeType == kPpRangeSelection || rangeType == kPpRangeCurrent)
            range = ppt.object("ActiveWindow").object("Selection").object("SlideRange");
        else
            return;
        std::vector<long> list;
        bool hasLinks = false;
        long count = range.get("Count").toLong();
        for (long i = 1; i <= count; ++i) {
            Disp slide = range.callObject("Item", {Variant::fromLong(i)});
            // SlideIndex is the place in the whole presentation, also when the range is a
            // selection, so the list can be used with Slides.Item and compared with link targets.
            list.push_back(slide.get("SlideIndex").toLong());
            if (slide.object("Hyperlinks").get("Count").toLong() > 0) hasLinks = true;
        }
        // Saved is -1 when there are no unsaved changes. Since the markers are removed by closing
        // and loading the file again, edits not on disk would be lost. Declining, or a failed
        // Save, returns before the slides have been touched.
        if (hasLinks && presentation.get("Saved").toLong() != -1) {
            if (reportBox(nullptr, loadAddinString(IDS_MUST_SAVE).c_str(), TEXT("Quiremill"),
                          MB_OKCANCEL | MB_ICONWARNING) != IDOK)
                return;
            try {
                presentation.call("Save");
            } catch (const ComError& e) {
                // showLastError takes no error code, so the HRESULT is handed to it as the
                // thread's last error.
                SetLastError(static_cast<DWORD>(e.hr));
                showLastError(nullptr, TEXT("Save Error"), MB_OK | MB_ICONEXCLAMATION);
                return;
            }
        }
        button.startPrint(0);
        started = true;
        if (!isCancelled() && !list.empty()) slidesToBookmarks(slides, list, button.keyName.c_str());
        if (!isCancelled() && hasLinks && !list.empty()) {
            // Set before the call, because slideLinkMarkers can throw after placing some markers
            // and the presentation must be reloaded then too.
            reopen = true;
            slideLinkMarkers(presentation, slides, list);
        }
        if (!isCancelled()) powerPointPrint(button, presentation, rangeType);
    } catch (const ComError& e) {
        traceComError(".\\PowerPointAddin", 0, traceLine, e);
    }
    if (started) button.stopPrint();
    if (reopen && presentation) {
        TString fullName;
        try {
            // The path has to be read while the presentation is open. The copy in fullName lives
            // outside the try, so that the message can tell the user where the file is if closing
            // or opening fails.
            std::string full = presentation.get("FullName").toText();
            fullName = toTString(full.c_str());
            presentation.call("Close");
            ppt.object("Presentations").call("Open", {Variant::fromText(full.c_str())});
        } catch (const ComError& e) {
            traceComError(".\\PowerPointAddin", 0, __LINE__, e);
            TString text = TEXT("Quiremill could not open the presentation again after printing it.\n\nIt is saved as:\n") +
                           fullName;
            reportBox(nullptr, text.c_str(), TEXT("Quiremill"), MB_OK | MB_ICONEXCLAMATION);
        }
    }
}

}  // namespace

// The buttons differ only in the range they pass on; e-mailing also sets its one-shot option
// first, before the job can start.
void PowerPointAddin::print(PrintActionButton& button) {
    SetLocaleGuard guard(language.c_str());
    PrinterOptions options(button.keyName.c_str());
    switch (button.captionId()) {
    case IDS_CREATE_PDF: printPresentation(button, kPpRangeAll, 649); break;
    case IDS_EMAIL_PDF:
        options.setDword(TEXT("EmailOneShot"), 1);
        printPresentation(button, kPpRangeAll, 684);
        break;
    case IDS_CURRENT_SLIDE: printPresentation(button, kPpRangeCurrent, 712); break;
    case IDS_SELECTED_SLIDES: printPresentation(button, kPpRangeSelection, 740); break;
    default: break;
    }
}

// --- Outlook ----------------------------------------------------------------------

namespace {

// The item interfaces of Outlook, in the order they are asked for.
const GUID kOutlookItems[] = {
    {0x00063034, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // MailItem
    {0x00063024, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // PostItem
    {0x00063033, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // AppointmentItem
    {0x00063062, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // MeetingItem
    {0x00063021, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // ContactItem
    {0x00063081, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // DistListItem
    {0x00063022, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // JournalItem
    {0x00063025, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // NoteItem
    {0x00063035, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // TaskItem
    {0x00063036, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // TaskRequestItem
    {0x00063037, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // TaskRequestUpdateItem
    {0x00063038, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // TaskRequestAcceptItem
    {0x00063039, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // TaskRequestDeclineItem
    {0x00063023, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // RemoteItem
    {0x00063026, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}},  // ReportItem
};

}  // namespace

// Prints the first selected item. PrintOut is given no printer, so the Windows default is switched
// for the call and put back at the end, after a ComError as well.
void OutlookAddin::print(PrintActionButton& button) {
    SetLocaleGuard guard(language.c_str());
    PrinterOptions options(button.keyName.c_str());
    std::string printer = toNarrowString(button.printerWide.c_str());
    // A leading comma marks a name whose backslashes were written as commas: ",,srv,laser" becomes
    // "\\srv\laser". A name that starts otherwise keeps its commas.
    if (!printer.empty() && printer[0] == ',')
        for (char& c : printer)
            if (c == ',') c = '\\';
    std::string previous;
    bool changed = false;
    try {
        Disp selection = Disp::query(application).object("ActiveExplorer").object("Selection");
        if (selection.get("Count").toLong() < 1) return;
        // The flag is set only if the old name was read, differs from ours and the switch worked.
        // If the old name cannot be read the default is left alone, as there would be nothing to
        // put back.
        if (readDefaultPrinter(previous) && previous != printer) changed = setDefaultPrinter(printer);
        writePsApp();
        Disp item = selection.callObject("Item", {Variant::fromLong(1)});
        for (const GUID& iid : kOutlookItems) {
            // The typed pointer serves only to test the kind of item; PrintOut itself goes through
            // the dispatch object. The first interface that answers ends the loop, so the item is
            // printed once, and an item that answers to none is not printed.
            ScopedComPtr<IUnknown> typed;
            if (FAILED(item.get()->QueryInterface(iid, typed.putVoid()))) continue;
            item.call("PrintOut");
            break;
        }
        // Outlook prints from its own messages: give it a few before the
        // default printer goes back. A quit taken here is passed on.
        // Each wait is bounded, so a quiet queue cannot hold the user's
        // default printer hostage.
        MSG msg;
        // At most five rounds with waits of up to 500 ms, so about 2.5 seconds of waiting in all.
        // The queue is looked at before waiting because the wait does not wake for messages that
        // were already seen there. It can also wake for a sent message, which leaves nothing to
        // remove; that round just continues.
        for (int handled = 0; handled < 5; ++handled) {
            if (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE) &&
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT) != WAIT_OBJECT_0)
                break;
            if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    } catch (const ComError& e) {
        traceComError(".\\OutlookAddin", 0, __LINE__, e);
    }
    // Also after a failed PrintOut: the user's default printer comes back.
    if (changed) setDefaultPrinter(previous);
}
