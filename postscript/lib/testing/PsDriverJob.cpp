/*
 * Turns a PostScript job into a PDF file held in memory, driving a converter through a table of
 * function pointers. The job is cut into a prolog and pages, and these go through one converter
 * handle in job order, so definitions made in the prolog are in force for the pages. Content texts
 * and object records are copied while the handle is open; after it is closed the PDF is built from
 * these copies alone. The nesting count then decides what is added around a page's content, and
 * object numbers follow from positions in one vector.
 */
#include "PsDriverJob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Requires at <= text.size(), since compare throws beyond it. Near the end of the text compare
// takes the shorter remainder, which is unequal to the prefix.
bool startsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The four numbers after a DSC comment, when it is present with numbers.
bool boundingBox(const std::string& text, const char* comment, double box[4]) {
    // Tries one occurrence after another until four numbers follow, so "%%BoundingBox: (atend)" is
    // passed over and a later one with numbers still counts. When the result is false, box may
    // hold some numbers of a failed attempt.
    for (size_t at = text.find(comment); at != std::string::npos; at = text.find(comment, at + 1)) {
        // Counts at the start of a line only; the same words inside a line are passed over.
        if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
        const char* p = text.c_str() + at + std::strlen(comment);
        char* end = nullptr;
        int i = 0;
        for (; i < 4; ++i) {
            box[i] = std::strtod(p, &end);
            // strtod leaves end at p when it finds no number, which ends the attempt with i below
            // 4.
            if (end == p) break;
            p = end;
        }
        if (i == 4) return true;
    }
    return false;
}

void appendNumber(std::string& out, size_t n) { out += std::to_string(n); }

struct Object {
    std::string text;  // from "<<" or the value on, without "n 0 obj"
};

}  // namespace

// Walks the text line by line and cuts it in front of each page comment that lies outside embedded
// documents. Prolog and pages joined together give the input back unchanged. Without such a
// comment the whole text is the prolog and there are no pages.
PsSections splitPages(const std::string& ps) {
    PsSections sections;
    int embedded = 0;
    size_t sectionStart = 0;
    bool inPage = false;
    for (size_t line = 0; line < ps.size();) {
        size_t next = ps.find_first_of("\r\n", line);
        next = next == std::string::npos ? ps.size() : next + 1;
        // Takes "\r\n" as one line end, so that a cut never falls between the two characters.
        if (next < ps.size() && ps[next - 1] == '\r' && ps[next] == '\n') ++next;
        if (startsWith(ps, line, "%%BeginDocument")) ++embedded;
        // A stray end comment must not push the depth below zero: at -1 the test for embedded == 0
        // would fail and the page comments after it would be missed.
        if (startsWith(ps, line, "%%EndDocument") && embedded > 0) --embedded;
        if (embedded == 0 && startsWith(ps, line, "%%Page:")) {
            // The text before the first page comment becomes the prolog; at later ones it is the
            // page that began at sectionStart.
            std::string text = ps.substr(sectionStart, line - sectionStart);
            if (inPage)
                sections.pages.push_back(text);
            else
                sections.prolog = text;
            sectionStart = line;
            inPage = true;
        }
        line = next;
    }
    std::string rest = ps.substr(sectionStart);
    if (inPage)
        sections.pages.push_back(rest);
    else
        sections.prolog = rest;
    return sections;
}

void pageSize(const std::string& section, const std::string& prolog, double* width, double* height) {
    double box[4];
    if (boundingBox(section, "%%PageBoundingBox:", box) || boundingBox(prolog, "%%BoundingBox:", box)) {
        // The media from the origin, as drivers place their pages.
        if (box[2] > 0 && box[3] > 0) {
            *width = box[2];
            *height = box[3];
            return;
        }
    }
    *width = 612;
    *height = 792;
}

// Looks at whole tokens between white space, so "qq" or "Qx" count as neither operator. For "Q q Q
// Q q" the first and the last Q find depth 0, which gives unmatched 2, and the final q gives
// leftOpen 1.
void countNesting(const std::string& content, int* leftOpen, int* unmatched) {
    int depth = 0;
    *unmatched = 0;
    size_t i = 0, n = content.size();
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (i < n) {
        while (i < n && isSpace(content[i])) ++i;
        size_t start = i;
        while (i < n && !isSpace(content[i])) ++i;
        size_t length = i - start;
        if (length == 1 && content[start] == 'q') {
            ++depth;
        } else if (length == 1 && content[start] == 'Q') {
            // The depth stays at zero here, so a Q without its q does not cancel a q that comes
            // later.
            if (depth == 0)
                ++*unmatched;
            else
                --depth;
        } else if (length == 2 && content.compare(start, 2, "ID") == 0) {
            // Inline image data end at a line "EI".
            size_t end = content.find("\nEI", i);
            // Goes on behind "\nEI"; without that end mark the rest of the content counts as image
            // data.
            i = end == std::string::npos ? n : end + 3;
        }
    }
    *leftOpen = depth;
}

// Without a handle the result comes back empty with opened false. Errors in the PostScript do not
// stop the job: they are noted in the page results and the PDF is still built.
PsJobResult convertJob(const std::string& postscript, const ConverterEntryPoints& c, const PsJobOptions& options) {
    PsJobResult result;
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    void* handle = c.open(identity);
    if (!handle) return result;
    result.opened = true;
    size_t chunk = options.chunk ? options.chunk : 4096;

    // One page's PostScript in pieces; the content texts of the pieces.
    auto convertSection = [&](const std::string& text, std::string* content, std::string* firstError) {
        bool ok = true;
        for (size_t at = 0; at < text.size(); at += chunk) {
            // The length works both ways: it goes in as the size of the piece and comes back as
            // the size of the content text.
            int32_t length = static_cast<int32_t>(std::min(chunk, text.size() - at));
            const char* piece = c.convert(handle, text.data() + at, &length);
            if (piece) {
                content->append(piece, static_cast<size_t>(length));
            } else {
                // Keeps the first error of the section; the pieces after it are still converted
                // and their content is appended.
                if (ok && firstError) *firstError = c.errorText(handle);
                ok = false;
            }
        }
        return ok;
    };

    PsSections sections = splitPages(postscript);
    // The prolog draws nothing of a page: its text is not kept.
    std::string prologContent;
    convertSection(sections.prolog, &prologContent, &result.prologError);

    struct Page {
        std::string content;
        double width, height;
        std::vector<std::string> resources;  // record names known at its end
    };
    std::vector<Page> pages;
    // The records by creation, with their object text copied when first seen.
    std::vector<const PdfObjectRecord*> seen;
    std::vector<std::pair<std::string, Object>> records;

    // Must run while the handle is open, because it copies the dictionary text and the data out of
    // the converter's records.
    auto collectRecords = [&](Page& page) {
        std::size_t count = 0;
        PdfObjectRecord** array = c.objects(handle, &count);
        for (std::size_t i = 0; array && i < count; ++i) {
            const PdfObjectRecord* r = array[i];
            bool known = false;
            // Records are told apart by address. One that is listed again on a later page is
            // therefore not copied a second time and becomes one PDF object.
            for (const PdfObjectRecord* s : seen) known = known || s == r;
            if (!known) {
                seen.push_back(r);
                Object o;
                o.text = "<< " + std::string(r->dictText ? r->dictText : "") + " /Length " + std::to_string(r->dataLen) +
                         " >>\nstream\n";
                if (r->data) o.text.append(reinterpret_cast<const char*>(r->data), r->dataLen);
                o.text += "\nendstream";
                records.emplace_back(r->resourceName ? r->resourceName : "", o);
            }
        }
        // Lists the records known so far, those of earlier pages included, so a page can use an
        // image that first appeared before it.
        for (auto& record : records) page.resources.push_back(record.first);
    };

    for (size_t p = 0; p < sections.pages.size(); ++p) {
        const std::string& text = sections.pages[p];
        Page page;
        pageSize(text, sections.prolog, &page.width, &page.height);
        // startPage returns nothing, so an error shows only as a changed error text. The copy is
        // taken before the call for that comparison.
        std::string before = c.errorText(handle);
        c.startPage(handle, identity);
        PsPageResult pageResult;
        if (p > 0 && before != c.errorText(handle)) {
            // The previous page was cut off inside a string or procedure.
            PsPageResult& previous = result.pages.back();
            // An error the page already had is kept, as it came first.
            if (previous.ok) previous.error = c.errorText(handle);
            previous.ok = false;
        }
        pageResult.ok = convertSection(text, &page.content, &pageResult.error);
        collectRecords(page);
        // pages and result.pages grow together; the balancing loop below relies on equal indices.
        pages.push_back(std::move(page));
        result.pages.push_back(pageResult);
    }
    // A last page cut off inside a token shows at one more page start.
    if (!result.pages.empty()) {
        std::string before = c.errorText(handle);
        c.startPage(handle, nullptr);
        if (before != c.errorText(handle)) {
            if (result.pages.back().ok) result.pages.back().error = c.errorText(handle);
            result.pages.back().ok = false;
        }
    }
    result.records = records.size();
    c.close(handle);

    // Each page's q and Q balanced: what a page left open is closed, a Q
    // without its q gets one at the start.
    for (size_t p = 0; p < pages.size(); ++p) {
        PsPageResult& r = result.pages[p];
        countNesting(pages[p].content, &r.leftOpen, &r.unmatched);
        std::string fixed;
        // With unmatched 2 and leftOpen 1, "Q q Q Q q" becomes "q q Q q Q Q q\nQ", which is
        // balanced. contentBytes below still gives the size before these additions.
        for (int i = 0; i < r.unmatched; ++i) fixed += "q ";
        fixed += pages[p].content;
        for (int i = 0; i < r.leftOpen; ++i) fixed += "\nQ";
        r.contentBytes = pages[p].content.size();
        pages[p].content.swap(fixed);
    }

    // Objects: 1 catalog, 2 page tree, then the records, then per page its
    // page object and its content stream.
    std::vector<std::string> objects(2);
    std::map<std::string, size_t> recordObject;
    for (auto& record : records) {
        objects.push_back(record.second.text);
        // An object's number is its index plus one, so the size right after push_back is the
        // number. The first record gets 3.
        recordObject[record.first] = objects.size();
    }
    std::string kids;
    for (const Page& page : pages) {
        // Numbers are worked out before the two push_back calls below, which must stay in this
        // order. With one record, the first page is object 4 and its content 5; the next page
        // takes 6 and 7.
        size_t pageNumber = objects.size() + 1, contentNumber = pageNumber + 1;
        std::string xobjects, patterns;
        for (const std::string& name : page.resources) {
            // The record name brings its own slash, giving entries such as "/PSI1 3 0 R ".
            std::string entry = name + " " + std::to_string(recordObject[name]) + " 0 R ";
            if (name.compare(0, 4, "/PSI") == 0)
                xobjects += entry;
            else
                patterns += entry;
        }
        char box[64];
        std::snprintf(box, sizeof box, "[0 0 %g %g]", page.width, page.height);
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                           " /Resources << /ProcSet [/PDF /ImageB /ImageC]";
        if (!xobjects.empty()) dict += " /XObject << " + xobjects + ">>";
        if (!patterns.empty()) dict += " /Pattern << " + patterns + ">>";
        dict += " >> /Contents " + std::to_string(contentNumber) + " 0 R >>";
        objects.push_back(dict);
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                          "\nendstream");
        kids += std::to_string(pageNumber) + " 0 R ";
    }
    // The first two slots were held free until now, as the page tree needs the finished list of
    // kids and the page count.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string& pdf = result.pdf;
    pdf = "%PDF-1.3\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object's header is written, because the cross-reference table must
        // point at "n 0 obj". The file header above has 15 bytes, so object 1 starts at 15.
        offsets.push_back(pdf.size());
        appendNumber(pdf, i + 1);
        pdf += " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // One entry more than there are objects: entry 0 is the head of the free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        // Pads to ten digits, as readers expect entries of exactly 20 bytes: offset 15 becomes
        // "0000000015 00000 n " and a line feed.
        pdf += std::string(digits.size() < 10 ? 10 - digits.size() : 0, '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return result;
}
