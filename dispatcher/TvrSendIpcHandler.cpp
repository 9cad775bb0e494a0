#include "TvrSendIpcHandler.h"

#include "DispatcherSeams.h"
#include "HandOffValues.h"
#include "NamedObjects.h"
#include "PrinterOptions.h"
#include "Registry.h"
#include "RunProgram.h"
#include "SetFilename.h"
#include "SetupQueue.h"

namespace {

const long long kWeekSeconds = 604800;
// How long the viewer may take to say it is up ("TvrmsndWaiting").
const DWORD kViewerWaitMs = 24000;
// The progress line shows a few words; a longer text is cut.
const int kMaxProgressText = 259;

bool startsWith(const TCHAR* text, const TCHAR* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix) return false;
    return true;
}

bool equals(const TCHAR* a, const TCHAR* b) { return startsWith(a, b) && a[lstrlen(b)] == 0; }

bool contains(const TString& text, const TCHAR* part) { return text.find(part) != TString::npos; }

// A message's text for the debugger output, cut short.
TString quoted(const TCHAR* text) {
    TString t = text;
    if (t.size() > 80) t = t.substr(0, 80) + TEXT("...");
    return TEXT("[") + t + TEXT("]");
}

bool printerKeyExists(const PrinterOptions& options) { return isourprinter(keyNameOf(options.getKeyName())); }

bool isExistingFile(const TCHAR* path) {
    DWORD attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The last-write time of a file opened for reading, shared for reading.
bool lastWriteTime(const TString& path, unsigned long long* time) {
    ScopedHandle file(CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME ft;
    if (!file || !GetFileTime(file.get(), nullptr, nullptr, &ft)) return false;
    *time = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return true;
}

bool startViewer(const TCHAR* arguments) {
    TString line;
    if (!buildProgramCommandLine(line, TEXT("tvrview.exe"), arguments, 520, 780)) {
        dispatcherLog(TEXT("tvrview.exe cannot be named in the program directory"));
        return false;
    }
    return programStarter().start(line.c_str(), false);
}

// Holds the job lock "umdriver" taken without waiting.
class JobLock {
public:
    JobLock() : mutex_(TEXT("umdriver")), held_(mutex_.tryLock(0)) {}
    ~JobLock() {
        if (held_) mutex_.unlock();
    }
    bool held() const { return held_; }

private:
    GlobalMutex mutex_;
    bool held_;
};

}  // namespace

// --- FilePoll -----------------------------------------------------------------

TvrSendIpcHandler::FilePoll::FilePoll(const TString& path, const TString& keyName)
    : path_(path), keyName_(keyName), lastWrite_(0) {
    lastWriteTime(path_, &lastWrite_);
}

bool TvrSendIpcHandler::FilePoll::hasChanged() {
    unsigned long long time = 0;
    if (!lastWriteTime(path_, &time) || time == lastWrite_) return false;
    lastWrite_ = time;
    return true;
}

// --- the handler ----------------------------------------------------------------

std::vector<TString> TvrSendIpcHandler::listPrinterKeys() {
    std::vector<TString> names;
    HKEY root = getHKCU(KEY_READ);
    if (!root) return names;
    {
        RegistryAccesser product;
        if (product.openExisting(root, productKey(), KEY_READ) == ERROR_SUCCESS) names = product.subkeyNames();
    }
    closeRootKey(root);
    return names;
}

TvrSendIpcHandler::TvrSendIpcHandler(DWORD inactivityLimit)
    : inactivityLimit_(inactivityLimit), lastMessage_(activeClock().secondsSince1970()) {
    for (const TString& key : listPrinterKeys()) {
        PrinterOptions options(key.c_str());
        TCHAR path[260];
        if (!options.getRegString(TEXT("checkfile"), path, 260, TEXT(""))) {
            dispatcherLog(TEXT("the checkfile of ") + key + TEXT(" is too long to watch"));
            continue;
        }
        if (path[0]) polls_.emplace_back(new FilePoll(path, key));
    }
}

TvrSendIpcHandler::~TvrSendIpcHandler() = default;

bool TvrSendIpcHandler::processMsg(const TCHAR* text) {
    if (!text) return false;
    PrinterOptions options;  // the printer of the last job
    if (equals(text, TEXT("startprint"))) {
        beginJob();
    } else if (equals(text, TEXT("stopprint"))) {
        stopCogs(options);
    } else if (startsWith(text, TEXT("progresstext"))) {
        // After the word and its blank; "progresstext" alone empties the line.
        updateProgressText(lstrlen(text) > 13 ? text + 13 : TEXT(""));
    } else {
        dispatcherLog(TEXT("a message it does not know: ") + quoted(text));
    }
    lastMessage_ = activeClock().secondsSince1970();
    return true;
}

void TvrSendIpcHandler::beginJob() {
    startCogs();
    ++openJobs_;
    ++windowJobs_;
}

void TvrSendIpcHandler::startCogs() {
    if (progress_ && !progress_->cancelled()) return;
    if (progress_) {
        // The jobs of the cancelled window are cancelled, whenever they end.
        cancelledJobs_ += windowJobs_;
        progress_.reset();
    }
    startUiThread();
}

void TvrSendIpcHandler::startUiThread() {
    progress_.reset();
    windowJobs_ = 0;
    progress_.reset(new ProgressThread);
    progress_->start();
}

void TvrSendIpcHandler::closeDialog() {
    if (progress_) {
        progress_->closeWaitDlg();
        progress_.reset();
    }
    windowJobs_ = 0;
}

void TvrSendIpcHandler::updateProgressText(const TCHAR* text) {
    if (!progress_ || progress_->cancelled()) return;
    TString line = text;
    if (line.size() > static_cast<size_t>(kMaxProgressText)) {
        dispatcherLog(TEXT("a progress text cut to its first 259 characters"));
        line.resize(kMaxProgressText);
    }
    progress_->setProgressText(line.c_str());
}

void TvrSendIpcHandler::stopCogs(PrinterOptions& options) {
    if (progress_ && progress_->cancelled()) {
        // This job and every other that began while that window was up.
        cancelledJobs_ += windowJobs_ > 0 ? windowJobs_ : 1;
        progress_.reset();
        windowJobs_ = 0;
    }
    bool open = openJobs_ > 0;
    if (open) --openJobs_;
    if (cancelledJobs_ > 0) {
        --cancelledJobs_;
        return;
    }
    if (!printerKeyExists(options)) {
        dispatcherLog(TEXT("the printer key of ") + options.getKeyName() + TEXT(" is missing"));
        closeDialog();
        return;
    }
    DWORD show = 1;
    options.getDword(handoff::kShowStatusWindow, &show, 1);
    // A job that this dispatcher never saw start.
    if (!progress_ && !open && show != 0) return;

    TCHAR lastfile[780];
    if (!options.getRegString(handoff::kLastFile, lastfile, 780, TEXT("")) || !lastfile[0]) {
        closeDialog();
        return;
    }
    if (!isExistingFile(lastfile)) {
        dispatcherLog(TEXT("lastfile names no file: ") + quoted(lastfile));
        closeDialog();
        return;
    }

    DWORD autoAppend = 1;
    if (!options.getDword(TEXT("AutoAppend"), &autoAppend, 1)) autoAppend = 1;
    if (autoAppend) {
        // A running viewer reads lastfile and DocName itself.
        InterProcessComms viewer(TEXT("tvrview"), InterProcessComms::kInfinite);
        if (viewer.isReceiverReady() && viewer.sendMsg(TEXT("append"))) {
            closeDialog();
            return;
        }
    }

    DWORD next = 0;
    options.getDword(TEXT("NextAction"), &next, 0);
    TString exec = options.getRegText(TEXT("ExecCmdLine"), TEXT("")).substr(0, 519);
    bool oneShotMail = !options.getRegText(TEXT("EmailOneShot"), TEXT("")).empty();
    // Only a viewer that shows the document says when its window is up.
    bool wait = next == 0 || (next == 3 && contains(exec, TEXT("tvrview.exe")));
    if (next == 4 || next == 5 || oneShotMail) closeDialog();

    NamedEvent waiting(TEXT("TvrmsndWaiting"), false, true);
    if (wait && waiting.create()) ResetEvent(waiting.handle());  // no answer left from an earlier viewer
    bool started = startViewer(TEXT("-useRegistryParams"));
    if (wait && started && !waiting.waitPumping(activeClock().waitLength(kViewerWaitMs)))
        dispatcherLog(TEXT("the viewer did not say it is up"));
    waiting.close();
    closeDialog();
}

bool TvrSendIpcHandler::idle() {
    for (auto& poll : polls_)
        if (poll->hasChanged()) watchedFileChanged(*poll);
    weeklyCheck();
    if (inactivityLimit_ && activeClock().secondsSince1970() - lastMessage_ > static_cast<long long>(inactivityLimit_))
        return false;
    return true;
}

void TvrSendIpcHandler::watchedFileChanged(FilePoll& poll) {
    Sleep(50);
    // The job lock keeps lastfile ours until the viewer has read it. A job
    // holding it may be waiting for this very thread to take its message:
    // rather than wait, try again at the next idle call.
    JobLock lock;
    if (!lock.held()) {
        poll.forget();
        return;
    }
    PrinterOptions options(poll.keyName().c_str());
    options.storePrinterName();
    options.readAll();
    beginJob();

    // The viewer gets a copy under a fresh name, as if the file were printed.
    TCHAR out[780];
    SetFilename naming(options);
    bool named = naming.setOutputFilename(TEXT("thedoc"), out, 780);
    if (!named || !CopyFile(poll.path().c_str(), out, TRUE)) {
        dispatcherLog(TEXT("the watched file could not be copied: ") + quoted(poll.path().c_str()));
        poll.forget();
        --openJobs_;
        closeDialog();
        return;
    }
    options.setString(handoff::kLastFile, out);
    options.setString(handoff::kDocName, TEXT("thedoc"));
    stopCogs(options);
}

void TvrSendIpcHandler::weeklyCheck() {
    PrinterOptions current;
    if (!printerKeyExists(current)) return;
    long long now = activeClock().secondsSince1970();
    if (lastWeeklyCheck_ == 0) {
        DWORD stored = 0;
        current.getDword(TEXT("CheckVerTime"), &stored, 0);
        lastWeeklyCheck_ = stored;
    }
    // A clock set back waits until it has passed the last check again.
    if (now < lastWeeklyCheck_ || now - lastWeeklyCheck_ <= kWeekSeconds) return;
    lastWeeklyCheck_ = now;
    current.setDword(TEXT("CheckVerTime"), static_cast<int>(static_cast<DWORD>(now)));
    DWORD weekly = 1;
    current.getDword(TEXT("WeeklyVersionCheck"), &weekly, 1);
    if (weekly) startViewer(TEXT("-checkUpdates"));
}

DWORD receiveTimeout(bool watchedFiles, DWORD inactivityLimit) {
    if (watchedFiles) return 555;
    return inactivityLimit ? 11000 : 33000;
}

bool hasSharedPrinters() {
    for (const TString& key : TvrSendIpcHandler::listPrinterKeys()) {
        PrinterOptions options(key.c_str());
        if (!options.getRegText(TEXT("PrinterShareName"), TEXT("")).empty()) return true;
    }
    return false;
}
