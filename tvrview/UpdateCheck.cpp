/*
 * Fetches a short text over HTTP, compares the version at its start with the installed driver's
 * and shows the web page for a newer one. The fetch runs on a thread of its own, so that the
 * caller can stop waiting; both share one counted job, and its event tells the caller when the
 * result may be read. The answer is then reduced to an address or to empty text, and empty text
 * ends the check without a dialog.
 */
#include "UpdateCheck.h"

#include "App.h"
#include "DebugOutput.h"
#include "Handles.h"
#include "UrlDialog.h"

#include <wininet.h>

#include <vector>

namespace {

struct InternetCloser {
    static void close(HINTERNET h) { InternetCloseHandle(h); }
};
using InternetHandle = ScopedOwner<HINTERNET, InternetCloser>;

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the leading number and ignores what follows: "7.1beta" gives 7 and 1, "7." gives 7, and
// text without a leading digit gives no parts.
std::vector<unsigned long> versionParts(const std::string& text) {
    std::vector<unsigned long> parts;
    size_t i = 0;
    while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') break;
        unsigned long value = 0;
        // Oversized parts stick at the largest 32-bit value instead of wrapping round to a small
        // one. Up to 429496728 another digit still fits, since 4294967289 is the most it can give.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value > 429496728ul ? 4294967295ul : value * 10 + static_cast<unsigned long>(text[i] - '0');
        parts.push_back(value);
        // Only a "." followed by a digit starts another part.
        if (i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9')
            ++i;
        else
            break;
    }
    return parts;
}

TString trimmed(const TString& text) {
    size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

namespace {

// False only when no session could be opened. A failed request leaves the body empty, and a failed
// read keeps what had arrived.
bool fetchNow(const std::string& url, std::string& body, const HttpLimits& limits) {
    body.clear();
    InternetHandle session(InternetOpenA("InetURL/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) return false;
    // A server that accepts and never answers must not hold the check (and
    // with it the dispatcher's weekly start) for ever.
    DWORD timeout = limits.timeoutMs;
    InternetSetOptionA(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(session.get(), INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(session.get(), INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    InternetHandle request(InternetOpenUrlA(session.get(), url.c_str(), nullptr, 0, 0, 0));
    if (!request) return true;
    body.reserve(8000);
    char piece[255];
    for (;;) {
        DWORD want = sizeof piece;
        // The last read is shortened to end exactly at the cap: with a cap of 1000 and 765 bytes
        // held, 235 are asked for, and the next round stops at 0.
        if (body.size() + want > limits.maxBytes) want = static_cast<DWORD>(limits.maxBytes - body.size());
        if (want == 0) break;
        DWORD got = 0;
        if (!InternetReadFile(request.get(), piece, want, &got) || got == 0) break;
        body.append(piece, got);
    }
    return true;
}

// One fetch on a thread of its own, shared by the caller and the thread: a
// caller that stops waiting leaves the rest to the thread.
struct FetchJob {
    // One reference for the caller and one for the thread; whichever lets go last deletes the job.
    volatile LONG refs = 2;
    std::string url;
    HttpLimits limits;
    std::string body;
    bool started = false;
    ScopedHandle done;
    void release() {
        if (InterlockedDecrement(&refs) == 0) delete this;
    }
};

DWORD WINAPI fetchThread(LPVOID arg) {
    FetchJob* job = static_cast<FetchJob*>(arg);
    // An exception leaving a thread function would end the whole process, so a failure such as
    // lack of memory becomes a fetch that did not start.
    try {
        job->started = fetchNow(job->url, job->body, job->limits);
    } catch (...) {
        job->started = false;
    }
    // Signalled once the result is complete, and before the release, which may delete the job and
    // the event with it.
    SetEvent(job->done.get());
    job->release();
    return 0;
}

}  // namespace

bool httpGet(const std::string& url, std::string& body, const HttpLimits& limits) {
    body.clear();
    // The system's timeouts do not cover every wait (a server that accepts
    // and never answers holds the request): the whole fetch is bounded here.
    FetchJob* job = new FetchJob;
    job->url = url;
    job->limits = limits;
    job->done.reset(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE thread = job->done.get() ? CreateThread(nullptr, 0, fetchThread, job, 0, nullptr) : nullptr;
    // No thread ever got the job, so it is deleted outright despite its count of 2, and the fetch
    // runs on the caller's thread.
    if (!thread) {
        delete job;
        return fetchNow(url, body, limits);
    }
    CloseHandle(thread);
    bool ok = true;
    // The job's body is touched only after the event. On a timeout the thread may still be writing
    // it, so the caller returns true with its own empty body.
    if (WaitForSingleObject(job->done.get(), limits.timeoutMs) == WAIT_OBJECT_0) {
        ok = job->started;
        body.swap(job->body);
    } else {
        debugOut("tvrview: the update server did not answer in time\n");
    }
    job->release();
    return ok;
}

bool isNewerVersion(const std::string& candidate, const std::string& installed) {
    std::vector<unsigned long> a = versionParts(candidate), b = versionParts(installed);
    // The longer number sets the count of rounds: "3.2.1" against "3.2" is decided in the third, 1
    // against 0.
    size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

bool isWebAddress(const TString& address) {
    auto startsNoCase = [&](const TCHAR* head) {
        int n = lstrlen(head);
        return static_cast<int>(address.size()) > n &&
               CompareString(LOCALE_INVARIANT, NORM_IGNORECASE, address.c_str(), n, head, n) == CSTR_EQUAL;
    };
    return startsNoCase(TEXT("http://")) || startsNoCase(TEXT("https://"));
}

TString updatePageFor(const std::string& answer, const std::string& installed, const TString& clickLink) {
    if (answer.empty() || !isNewerVersion(answer, installed)) return TString();
    // Only the first comma splits, so an address may contain others. A comma with nothing after it
    // gives no page; the click link stands in only when there is no comma.
    size_t comma = answer.find(',');
    TString address = comma == std::string::npos ? clickLink : toTString(answer.substr(comma + 1).c_str(), CP_ACP);
    address = trimmed(address);
    if (!isWebAddress(address)) {
        if (!address.empty())
            debugOut(("tvrview: the update page is not an http or https address: " +
                      fromTString(address.c_str(), CP_UTF8) + "\n").c_str());
        return TString();
    }
    return address;
}

void checkForUpdates(const HttpLimits& limits, TString* shown) {
    App& a = app();
    TString url = a.getStringOption(TEXT("checkUpdateUrl"), TEXT(""));
    if (url.empty()) return;
    std::string body;
    if (!httpGet(fromTString(url.c_str(), CP_ACP), body, limits)) return;
    TString page = updatePageFor(body, fromTString(a.driverVersion.c_str(), CP_ACP),
                                 a.getStringOption(TEXT("clickLink"), TEXT("")));
    if (page.empty()) return;
    if (shown) *shown = page;
    showUrlDialog(page);
}
