// The in-process fixture of the dispatcher's tests: a printer key of the
// suite that is the current printer, a clock the test sets, a starter that
// records what the dispatcher starts, and recorded boxes and debugger lines.
#pragma once

#include "DispatcherSeams.h"
#include "Handles.h"
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "PrinterOptions.h"
#include "Registry.h"
#include "testing/ChildProcess.h"
#include "testing/DebugCapture.h"
#include "testing/DispatcherFixture.h"
#include "testing/FakeClock.h"
#include "testing/RecordingReporter.h"
#include "testing/RegistryFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// What was started, and how things stood at that moment.
struct Started {
    std::string commandLine;
    bool waitedFor;          // started with wait
    bool waitingEventExists; // "TvrmsndWaiting" was there to be set
    bool dialogShown;        // a progress window of this process was up
};

class RecordingStarter : public ProgramStarter {
public:
    RecordingStarter() : previous_(setProgramStarter(this)) {}
    ~RecordingStarter() override { setProgramStarter(previous_); }

    bool start(const TCHAR* commandLine, bool wait) override {
        std::string line = utf8(commandLine);
        NamedEvent waiting(TEXT("TvrmsndWaiting"), false, true);
        bool exists = waiting.open();
        bool shown = progressDialogOf(GetCurrentProcessId()) != nullptr;
        {
            CsLock hold(lock_);
            started_.push_back({line, wait, exists, shown});
        }
        if (runForReal) return ProgramStarter::start(commandLine, wait);
        // Plays a viewer that is up at once.
        if (answerViewer && exists && line.find("-useRegistryParams") != std::string::npos) waiting.set();
        return result;
    }
    std::vector<Started> started() {
        CsLock hold(lock_);
        return started_;
    }
    void clear() {
        CsLock hold(lock_);
        started_.clear();
    }

    bool answerViewer = true;
    bool runForReal = false;
    bool result = true;

private:
    CriticalSection lock_;
    std::vector<Started> started_;
    ProgramStarter* previous_;
};

// The printer of these tests, as a key of the suite and the current printer.
class DispatcherTest : public ::testing::Test {
protected:
    static constexpr const TCHAR* kPrinter = TEXT("Quiremill Dispatcher Test");

    void SetUp() override {
        // The dispatcher's schedules and waits follow the test's clock; the
        // library's polling beside it keeps its real pace.
        clock.realSleeps = true;
        endDispatcher();
        deleteKeyTree(HKEY_CURRENT_USER, keyPath(kPrinter).c_str());
        PrinterOptions options(kPrinter);
        options.setString(handoff::kLastFile, TEXT(""));
        options.storePrinterName();
        for (const TCHAR* value : {handoff::kProgressDialog, handoff::kProgressDialogCancelled})
            deleteProductValue(value);
        viewerPath = utf8(programDirectory()) + "tvrview.exe";
        jobFile = tempPath(TEXT("qmdispatcher job.pdf"));
        std::ofstream(utf8(jobFile), std::ios::binary) << "%PDF-1.3 the job\n";
    }
    void TearDown() override {
        deleteKeyTree(HKEY_CURRENT_USER, keyPath(kPrinter).c_str());
        DeleteFile(jobFile.c_str());
    }

    static TString keyPath(const TCHAR* keyName) { return TString(productKey()) + keyName; }
    static void setOption(const TCHAR* name, int value) { PrinterOptions(kPrinter).setDword(name, value); }
    static void setOption(const TCHAR* name, DWORD value) { setOption(name, static_cast<int>(value)); }
    static void setOption(const TCHAR* name, const TCHAR* text) { PrinterOptions(kPrinter).setString(name, text); }
    static void deleteOption(const TCHAR* name) { PrinterOptions(kPrinter).deleteValue(name); }
    static std::string option(const TCHAR* name) {
        return rawText(HKEY_CURRENT_USER, keyPath(kPrinter).c_str(), name);
    }
    // The viewer's command line as the dispatcher starts it.
    std::string viewerLine(const char* arguments) const { return "\"" + viewerPath + "\" " + arguments; }

    FakeClock clock;
    RecordingStarter starter;
    RecordingReporter boxes;
    DebugCapture debug;
    std::string viewerPath;
    TString jobFile;
};
