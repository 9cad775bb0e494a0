// The update check: the answer's version against the installed one and the
// page it names, and whole checks against a loopback HTTP server started
// here (what it was asked, long answers, a server that never answers).
// Winsock before any C library header (winelib).
#include <winsock2.h>

#include "App.h"
#include "UpdateCheck.h"
#include "UrlDialog.h"
#include "testing/RegistryFixture.h"
#include "testing/ViewerTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One HTTP server on 127.0.0.1 with a port of its own, answering every GET
// with `body` (or, with `silent`, accepting and never answering) until it
// goes. It notes each request line.
class LoopbackServer {
public:
    // Port 0 lets the system pick a free port, which getsockname then reports. If a step fails the
    // port stays 0 and no thread starts, so a test has to ask ready() before using the address.
    explicit LoopbackServer(std::string body, bool silent = false) : body_(std::move(body)), silent_(silent) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        int size = sizeof a;
        if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    // The thread works on this object's members, so it is told to stop and waited for before the
    // socket and the event are closed.
    ~LoopbackServer() {
        if (stop_) SetEvent(stop_);
        if (thread_) {
            WaitForSingleObject(thread_, 10000);
            CloseHandle(thread_);
        }
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        if (stop_) CloseHandle(stop_);
        WSACleanup();
    }
    std::string url(const char* path = "/version.txt") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Returns a copy made under the lock, because the server thread may add a request at the same
    // time.
    std::vector<std::string> requests() {
        CsLock lock(cs_);
        return requests_;
    }
    bool ready() const { return port_ != 0 && thread_ != nullptr; }

private:
    static DWORD WINAPI run(LPVOID self) {
        static_cast<LoopbackServer*>(self)->serve();
        return 0;
    }
    bool stopping() { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }
    // Waits up to 100 ms for the socket to be readable.
    static bool readable(SOCKET s) {
        // Winsock ignores the first argument of select, hence the 0. The set and the timeout are
        // built anew for each call because select changes the set.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval t = {0, 100000};
        return select(0, &set, nullptr, nullptr, &t) > 0;
    }
    // Serves one connection at a time. Each wait is a short poll, so a stop request is noticed
    // within about a tenth of a second even when no client comes.
    void serve() {
        while (!stopping()) {
            if (!readable(listener_)) continue;
            SOCKET c = accept(listener_, nullptr, nullptr);
            if (c == INVALID_SOCKET) continue;
            std::string request;
            char buffer[1024];
            // A blank line ends the headers, and a GET has no body after them, so the request is
            // complete there. It may arrive in several pieces, which are joined first.
            while (request.find("\r\n\r\n") == std::string::npos && !stopping()) {
                if (!readable(c)) continue;
                int n = recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                // Noted before the answer goes out, so a test whose fetch has returned finds its
                // request in the list.
                CsLock lock(cs_);
                requests_.push_back(request.substr(0, request.find("\r\n")));
            }
            if (silent_) {
                // Holds the connection open and says nothing until the test ends.
                while (!stopping()) readable(c);
            } else {
                std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                     std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
                // One send may accept only part of the data; the loop goes on from where the last
                // one ended.
                for (size_t sent = 0; sent < answer.size();) {
                    int n = send(c, answer.data() + sent, static_cast<int>(answer.size() - sent), 0);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                // Ends the sending side after the last byte, so the client sees a regular end of
                // the answer before the socket is closed.
                shutdown(c, SD_SEND);
            }
            closesocket(c);
        }
    }

    std::string body_;
    bool silent_;
    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    HANDLE stop_ = nullptr, thread_ = nullptr;
    CriticalSection cs_;
    std::vector<std::string> requests_;
};

TEST(UpdateVersions, ComparedPartByPart) {
    // The cases cover parts compared as numbers rather than text ("3.10" over "3.9"), missing
    // parts read as 0 ("3.2" equals "3.2.0"), leading blanks, and text after the number, including
    // a whole answer with its address.
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    } cases[] = {
        {"3.10", "3.9", true},   {"3.9", "3.10", false}, {"3.2", "3.2", false},    {"3.2.1", "3.2", true},
        {"3.2", "3.2.0", false}, {"  4", "3.99", true},  {"1", "", true},          {"0", "", false},
        {"", "", false},         {"abc", "0.1", false},  {"2.0,http://x/", "1.9", true},
        {"7.1beta", "7.0", true}, {"7.", "7", false},    {"10", "9.999999", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewerVersion(c.candidate, c.installed), c.newer) << c.candidate << " against " << c.installed;
}

TEST(UpdateVersions, ThePageOfAnAnswer) {
    const TString link = TEXT("https://click.example/page");
    // The fallback for answers without a comma. The case "9," must not use it: there the answer
    // names an address, an empty one.
    struct Case {
        const char* answer;
        const char* installed;
        const char* page;  // "" : nothing shown
    } cases[] = {
        {"3.0", "3.0", ""},
        {"3.1", "3.0", "https://click.example/page"},
        {"3.1,http://news.example/new.html ", "3.0", "http://news.example/new.html"},
        {"3.1,  https://news.example/a,b  \r\n", "3.0", "https://news.example/a,b"},
        {"5", "", "https://click.example/page"},
        // Only web addresses are opened: a server cannot start a program.
        {"9,file:///c:/windows/system32/calc.exe", "1", ""},
        {"9,javascript:alert(1)", "1", ""},
        {"9,", "1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(N(updatePageFor(c.answer, c.installed, link)), c.page) << c.answer;
    // The click link passes the same test as an address from the server, so an ftp one gives no
    // page even for a newer version.
    EXPECT_EQ(N(updatePageFor("9", "1", TEXT("ftp://old.example/"))), "");
    // What the address dialog and the banner open: web addresses only.
    EXPECT_FALSE(openWebAddress(nullptr, TEXT("file:///c:/windows/notepad.exe")));
    EXPECT_FALSE(openWebAddress(nullptr, TEXT("c:\\windows\\notepad.exe")));
    // The right beginning with nothing behind it is to be refused too.
    EXPECT_FALSE(openWebAddress(nullptr, TEXT("http://")));
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs that overlap from sharing a printer key. The key is also
        // deleted beforehand, in case an earlier run with the same id left it behind.
        printer_ = TEXT("qmupdate-test-") + decimalText<TCHAR>(GetCurrentProcessId());
        key_ = TString(TEXT("Software\\Quiremill\\")) + printer_;
        deleteKeyTree(HKEY_CURRENT_USER, key_.c_str());
        // The application object outlives a single test, so what an earlier one left in its
        // command line and mode is cleared here.
        app().commandLine = cmdline::CommandLineState<TCHAR>();
        app().commandLine.printerName = printer_;
        app().automationMode = false;
    }
    void TearDown() override { deleteKeyTree(HKEY_CURRENT_USER, key_.c_str()); }
    void configure(const std::string& url, const char* clickLink, const char* installed) {
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("checkUpdateUrl"), toTString(url.c_str()).c_str());
        rawSetString(HKEY_CURRENT_USER, key_.c_str(), TEXT("clickLink"), toTString(clickLink).c_str());
        app().printerName = printer_;
        app().loadSettings();
        // Assigned after the settings are loaded, so that the test's version stands whatever the
        // loading put there.
        app().driverVersion = toTString(installed);
    }
    // The check, with the address dialog answered; the address it showed.
    std::string check(const HttpLimits& limits, bool* shownDialog = nullptr) {
        // The watch is in place before the check can open the dialog, and it is stopped before its
        // results are read.
        DialogWatch dialog(TEXT("Web page"), 2031, IDCANCEL, true);
        TString shown;
        checkForUpdates(limits, &shown);
        dialog.stop();
        if (shownDialog) *shownDialog = dialog.answered == 1;
        if (dialog.answered == 1) EXPECT_EQ(dialog.text, N(shown)) << "the dialog shows the address";
        return N(shown);
    }
    TString printer_, key_;
};

TEST_F(UpdateCheck, ANewerVersionShowsItsPageAndAnOlderNothing) {
    // As text "3.10" would sort before "3.9", so the page appears only if the parts are compared
    // as numbers. The blank and the line end after the address must be gone from the result.
    LoopbackServer server("3.10,http://updates.example/3.10.html \r\n");
    ASSERT_TRUE(server.ready());
    configure(server.url(), "http://click.example/", "3.9");
    bool dialog = false;
    EXPECT_EQ(check(HttpLimits(), &dialog), "http://updates.example/3.10.html");
    EXPECT_TRUE(dialog);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /version.txt HTTP/1.1");

    // The installed version now equals the offered one. The count of 2 below shows that the server
    // was asked again and that the answer, not a skipped fetch, kept the dialog away.
    configure(server.url("/again"), "http://click.example/", "3.10");
    EXPECT_EQ(check(HttpLimits(), &dialog), "");
    EXPECT_FALSE(dialog);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpdateCheck, WithoutAnAddressInTheAnswerTheClickLinkIsShown) {
    // There is no comma, so the click link is used, with its outer blanks removed. The installed
    // version is empty and reads as 0, which makes 12 newer.
    LoopbackServer server("  12");
    ASSERT_TRUE(server.ready());
    configure(server.url(), " https://click.example/news ", "");
    EXPECT_EQ(check(HttpLimits()), "https://click.example/news");
}

TEST_F(UpdateCheck, AnEmptyAddressSendsNothing) {
    // This answer would count as newer than 1 and names a web address, so an empty result can only
    // come from the missing update address.
    LoopbackServer server("99,http://never.example/");
    ASSERT_TRUE(server.ready());
    configure("", "http://click.example/", "1");
    EXPECT_EQ(check(HttpLimits()), "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateCheck, AnAnswerLongerThanTheFirstBufferIsReadWhole) {
    // The address is at the end of 20000 bytes: it is only found when the
    // buffer grew past its 8000 bytes.
    std::string answer = "4.0," + std::string(20000, ' ') + "http://long.example/end";
    LoopbackServer server(answer);
    ASSERT_TRUE(server.ready());
    std::string body;
    ASSERT_TRUE(httpGet(server.url(), body));
    EXPECT_EQ(body, answer);
    configure(server.url(), "", "3.9");
    EXPECT_EQ(check(HttpLimits()), "http://long.example/end");

    // Beyond the cap the rest is not read.
    HttpLimits small;
    // Not a multiple of the 255-byte pieces, so the last read has to be shortened for the body to
    // end at exactly 1000 bytes.
    small.maxBytes = 1000;
    ASSERT_TRUE(httpGet(server.url(), body, small));
    EXPECT_EQ(body, answer.substr(0, 1000));
}

TEST_F(UpdateCheck, AServerThatNeverAnswersIsGivenUp) {
    LoopbackServer server("", true);
    ASSERT_TRUE(server.ready());
    configure(server.url(), "http://click.example/", "1");
    HttpLimits limits;
    // Well below the default of 20000 ms. The bound of 15000 ms further down leaves room for a
    // slow machine, yet a check that ignored this limit and used the default would still exceed
    // it.
    limits.timeoutMs = 1500;
    DWORD start = GetTickCount();
    EXPECT_EQ(check(limits), "");
    // Unsigned subtraction gives the right span even if the tick count wraps to 0 in between.
    DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 15000u) << "the check waited " << took << " ms for a silent server";
    // The request did reach the server, so the empty result comes from its silence and not from a
    // failed connection.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheck, NoServerAtTheAddressEndsQuietly) {
    // A port that was just free: nothing listens there.
    unsigned short port;
    {
        // The inner block ends the server and closes its socket before the port is used again.
        LoopbackServer gone("");
        ASSERT_TRUE(gone.ready());
        port = static_cast<unsigned short>(std::stoi(gone.url().substr(17)));
    }
    // A click link is configured as well, so this also shows that an empty answer does not fall
    // back to it.
    configure("http://127.0.0.1:" + std::to_string(port) + "/v", "http://click.example/", "1");
    EXPECT_EQ(check(HttpLimits()), "");
}

}  // namespace
