// Output processing of a printed document under Wine: a 200-page document
// with stationery under every page, document information and 50 bookmarks
// handed over as XML, then saved in place (next action 1), beside qpdf doing
// the stationery alone on the same file (qpdf --underlay, run on the host
// through the judge, so its time includes the judge's round trip). The
// heap the processing needs is counted by the wrapped allocator
// (HeapCount.h) and set beside the input file's size. Run it with
// tools/bench.sh win32.
#include "NextAction.h"

#include "App.h"
#include "HandOffValues.h"
#include "HeapCount.h"
#include "testing/MakePdf.h"
#include "testing/OutsideTools.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <benchmark/benchmark.h>
#include <psapi.h>

#include <algorithm>
#include <string>

namespace {

const TCHAR kPrinter[] = TEXT("qmoutput-bench");

struct Files {
    TString source, stationery, working, peerOut;
    Files() {
        TCHAR temp[MAX_PATH];
        GetTempPath(MAX_PATH, temp);
        TString dir = TString(temp) + TEXT("qmoutput-bench\\");
        CreateDirectory(dir.c_str(), nullptr);
        source = dir + TEXT("printed-200.pdf");
        stationery = dir + TEXT("stationery.pdf");
        working = dir + TEXT("working.pdf");
        peerOut = dir + TEXT("qpdf-out.pdf");
        // A page of text lines, as a driver's text job gives it.
        std::vector<std::string> objects;
        std::string kids;
        objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
        objects.push_back("");
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        for (int i = 0; i < 200; ++i) {
            std::string text = "BT /F1 10 Tf 50 780 Td 12 TL";
            for (int line = 0; line < 60; ++line)
                text += " (Page " + std::to_string(i + 1) + " line " + std::to_string(line) +
                        ": the quarterly figures in words and numbers) '";
            text += " ET";
            objects.push_back("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
            objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(objects.size()) +
                              " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
            kids += std::to_string(objects.size()) + " 0 R ";
        }
        objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 200 /MediaBox [0 0 595 842] >>";
        writeFileBytes(source, makePdf(objects, "/Root 1 0 R"));
        std::string band = "0.85 0.9 0.97 rg 0 800 595 42 re f 0.2 0.3 0.6 RG 36 40 m 559 40 l S";
        writeFileBytes(stationery, makePdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>",
                                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                            "<< /Length " + std::to_string(band.size()) + " >>\nstream\n" + band +
                                                "\nendstream"},
                                           "/Root 1 0 R"));
    }
};

Files& files() {
    static Files f;
    return f;
}

void setUpPrinter() {
    TString key = TString(TEXT("Software\\Quiremill\\")) + kPrinter;
    deleteKeyTree(HKEY_CURRENT_USER, key.c_str());
    std::string xml = "<?xml version=\"1.0\"?><outline>";
    for (int i = 0; i < 50; ++i)
        xml += "<bookmark><title>Section " + std::to_string(i + 1) + "</title><page>" + std::to_string(i * 4 + 1) +
               "</page></bookmark>";
    xml += "</outline>";
    rawSetString(HKEY_CURRENT_USER, key.c_str(), TEXT("BookmarksXml"), toTString(xml.c_str()).c_str());
    // The same hand-over for every round.
    rawSetString(HKEY_CURRENT_USER, key.c_str(), TEXT("LeaveXmlValues"), TEXT(""));
    rawSetDword(HKEY_CURRENT_USER, key.c_str(), TEXT("DocInfoEnable"), 1);
    rawSetString(HKEY_CURRENT_USER, key.c_str(), TEXT("DocInfoTitle"), TEXT("Quarterly report"));
    rawSetString(HKEY_CURRENT_USER, key.c_str(), TEXT("DocInfoAuthor"), TEXT("Finance"));
    rawSetDword(HKEY_CURRENT_USER, key.c_str(), TEXT("StationeryEnableStationeryAllPages"), 1);
    rawSetString(HKEY_CURRENT_USER, key.c_str(), TEXT("StationeryPathStationeryAllPages"),
                 files().stationery.c_str());
    rawSetString(HKEY_CURRENT_USER, key.c_str(), handoff::kLastFile, files().working.c_str());
}

double peakMb() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return double(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

void BM_Ours_OutputProcessing200Pages(benchmark::State& state) {
    setUpPrinter();
    App a;
    a.commandLine.printerName = kPrinter;
    a.commandLine.registryParams = true;
    a.automationMode = true;
    // The heap the round itself needs above what was in use before it: the
    // document loaded, then processed and saved.
    long long loadPeak = 0, roundPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        a.document().close();
        CopyFile(files().source.c_str(), files().working.c_str(), FALSE);
        a.loadSettings();
        long long before = heapInUse();
        resetHeapPeak();
        state.ResumeTiming();
        bool loaded = a.loadDocument(a.document(), a.workingFile);
        long long afterLoad = heapPeak() - before;
        if (!loaded || runNextAction(a, 1, SW_HIDE) != 0) state.SkipWithError("output processing failed");
        loadPeak = std::max(loadPeak, afterLoad);
        roundPeak = std::max(roundPeak, heapPeak() - before);
    }
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesEx(files().source.c_str(), GetFileExInfoStandard, &data);
    double input = double(data.nFileSizeLow);
    state.counters["input_MB"] = input / (1024.0 * 1024.0);
    state.counters["heap_peak_MB"] = double(roundPeak) / (1024.0 * 1024.0);
    state.counters["heap_peak_load_MB"] = double(loadPeak) / (1024.0 * 1024.0);
    // The goal: at most 3.
    state.counters["heap_peak_per_input"] = double(roundPeak) / input;
    state.counters["peak_MB_with_wine"] = peakMb();
}

void BM_Qpdf_Underlay200Pages(benchmark::State& state) {
    std::string command = "qpdf '" + unixPath(files().source) + "' --underlay '" + unixPath(files().stationery) +
                          "' --from= --repeat=1 -- '" + unixPath(files().peerOut) + "'";
    for (auto _ : state)
        if (runTool(command).status != 0) state.SkipWithError("qpdf failed");
}

BENCHMARK(BM_Ours_OutputProcessing200Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qpdf_Underlay200Pages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
