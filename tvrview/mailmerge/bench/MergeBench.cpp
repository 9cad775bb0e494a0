// The merge's speed: RECORDS records with a 1 MB PDF each, e-mailed by the
// SMTP route to the Exim on loopback that merge_bench.py starts. Prints the
// time per record and the share of it spent outside the SMTP route
// (reading the records, filling the settings, building the message info).
//
//   tvrview_mailmerge_bench PORT WORK-FOLDER [RECORDS]
#include "App.h"
#include "EmailSend.h"
#include "Handles.h"
#include "MailMerge.h"
#include "Settings.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Has to be filled before seconds() is first called, as it is the divisor there.
LARGE_INTEGER g_frequency;
double seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b) {
    return double(b.QuadPart - a.QuadPart) / double(g_frequency.QuadPart);
}

// The suite's routes, timed.
class TimedRoutes : public MergeMailer {
public:
    double inSmtp = 0;
    int failures = 0;
    void send(int route, bool simpleOnly, HKEY key, mail::EmailInfo& info) override {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        // Only the base class's send lies between the two clock readings, so inSmtp adds up the
        // sending itself over all records.
        MergeMailer::send(route, simpleOnly, key, info);
        QueryPerformanceCounter(&b);
        inSmtp += seconds(a, b);
    }
};

void set(const TString& key, const TCHAR* name, const TString& value) {
    RegSetKeyValue(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                   static_cast<DWORD>((value.size() + 1) * sizeof(TCHAR)));
}
void setDword(const TString& key, const TCHAR* name, DWORD value) {
    RegSetKeyValue(HKEY_CURRENT_USER, key.c_str(), name, REG_DWORD, &value, sizeof value);
}

bool writeFile(const TString& path, const std::string& bytes) {
    // CREATE_ALWAYS replaces a file that an earlier run left in the work folder.
    ScopedHandle f(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    DWORD wrote = 0;
    // A short write counts as a failure, so the merge does not start on a truncated file.
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tvrview_mailmerge_bench PORT WORK-FOLDER [RECORDS]\n");
        return 2;
    }
    QueryPerformanceFrequency(&g_frequency);
    CoInitialize(nullptr);
    int records = argc > 3 ? std::atoi(argv[3]) : 50;
    TString work = toTString(argv[2]);
    // The result is not looked at, because the folder may exist already; a folder that cannot be
    // used shows up at the first writeFile.
    CreateDirectory(work.c_str(), nullptr);
    // The process id in the name gives each running bench a registry key of its own.
    TString printer = TEXT("qmmerge-bench-") + decimalText<TCHAR>(GetCurrentProcessId());
    TString key = TEXT("Software\\Quiremill\\") + printer, merge = key + TEXT("\\merge");
    set(key, TEXT("MergeWorkDir"), work);
    set(key, TEXT("MergeFields"), TEXT("Number;Name;Email;"));
    set(key, TEXT("MergeFieldName"), TEXT("Email"));
    setDword(key, TEXT("MergeTestModeEnabled"), 0);
    // The mail settings go into the "merge" subkey, while the values of the merge itself lie
    // directly under the printer's key.
    setDword(merge, TEXT("EmailSendMethod"), ROUTE_SMTP);
    set(merge, TEXT("EmailSmtpServer"), TEXT("127.0.0.1:") + toTString(argv[1]));
    set(merge, TEXT("EmailSmtpFrom"), TEXT("sender@example.test"));
    set(merge, TEXT("EmailSmtpUser"), TEXT("sender"));
    set(merge, TEXT("EmailSmtpPass"), encodeStoredPassword(TEXT(" pa ss ")));
    set(merge, TEXT("EmailSubject"), TEXT("Invoice {Number} for {Name}"));
    set(merge, TEXT("EmailBody"), TEXT("Dear {Name},\\nplease find invoice {Number} attached."));
    set(merge, TEXT("EmailAttachmentName"), TEXT("Invoice_{Number}.pdf"));

    std::string xml = "<?xml version=\"1.0\"?>\r\n<MergeInfo>\r\n";
    std::string pdf = "%PDF-1.4\n";
    // A fixed seed yields the same bytes in every run, which keeps the times comparable.
    unsigned seed = 7;
    // The header counts towards the size: 9 characters of it and 1048567 generated bytes make
    // 1048576.
    while (pdf.size() < 1024 * 1024) {
        seed = seed * 1103515245u + 12345u;
        pdf += static_cast<char>(seed >> 24);
    }
    // Record n and file n belong together: the first record has number 1001 and the name "Customer
    // 1", and its document is 1.pdf.
    for (int n = 1; n <= records; ++n) {
        xml += "<data><Number>" + std::to_string(1000 + n) + "</Number><Name>Customer " + std::to_string(n) +
               "</Name><Email>b" + std::to_string(n) + "@example.test</Email></data>\r\n";
        if (!writeFile(work + TEXT("\\") + decimalText<TCHAR>(n) + TEXT(".pdf"), pdf)) return 3;
    }
    xml += "</MergeInfo>\r\n";
    if (!writeFile(work + TEXT("\\MergeInfo.xml"), xml)) return 3;

    App& a = app();
    // The name is set before loadSettings, so that the settings are those of the key filled above.
    a.commandLine.printerName = printer;
    a.loadSettings();
    a.automationMode = true;
    // Registered by address, so it has to live until runMailMerge has returned.
    TimedRoutes routes;
    setMergeMailer(&routes);
    LARGE_INTEGER start, end;
    // The clock starts only now, which keeps writing the test files out of the result.
    QueryPerformanceCounter(&start);
    bool testMode = false;
    runMailMerge(mergeState(), &testMode);
    QueryPerformanceCounter(&end);
    double total = seconds(start, end);
    std::printf("records %d sent %d errors %d\n", records, mergeState().successCount, mergeState().errorCount);
    if (mergeState().errorCount) std::printf("%s\n", fromTString(mergeState().errorLog.c_str()).c_str());
    // With 50 records, 10 s in total and 9 s in SMTP, this prints 200.0 ms per record and 10.0%
    // outside SMTP.
    std::printf("total %.3f s, per record %.1f ms, in SMTP %.3f s, outside SMTP %.1f%%\n", total,
                total * 1000 / records, routes.inSmtp, 100.0 * (total - routes.inSmtp) / total);
    // Takes the "merge" subkey along with the printer's key.
    RegDeleteTree(HKEY_CURRENT_USER, key.c_str());
    // 0 means that every record was sent and 1 that some were not; 2 is a wrong call and 3 a file
    // that could not be written.
    return mergeState().successCount == records ? 0 : 1;
}
