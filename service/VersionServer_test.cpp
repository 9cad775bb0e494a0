// The version protocol's server against curl and against raw clients that
// send what no real client would: each bad request ends in a fault or a
// closed connection, and the next good request is still answered.
#include "VersionServer.h"

#include "SoapClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Limits a tenth of the product's: a receive or send that stalls for half a
// second, a request that takes two, ends; a wait for a connection lasts a
// tenth of a second.
VersionServerLimits testLimits() {
    VersionServerLimits limits;
    limits.acceptMs = 100;
    limits.receiveMs = 500;
    limits.sendMs = 500;
    limits.transferMs = 2000;
    return limits;
}

// The server on its own thread, serving until the test ends.
class RunningServer {
public:
    explicit RunningServer(VersionServer::VersionSource source, void* context = nullptr)
        : server_(source, context, testLimits()) {
        bound_ = server_.bind(0);
        if (bound_) thread_ = std::thread([this] {
            while (!stop_ && server_.serveOne() != VersionServer::Step::failed) {
            }
        });
    }
    ~RunningServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool bound() const { return bound_; }
    int port() const { return server_.port(); }

private:
    VersionServer server_;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string fixedVersion(void* context) { return *static_cast<std::string*>(context); }

std::string countingVersion(void* context) {
    return std::to_string(++*static_cast<std::atomic<int>*>(context));
}

// The good request, sent raw; its version or what went wrong.
std::string askVersion(int port) { return responseVersion(sendRaw(port, httpPost(versionGetEnvelope()))); }

TEST(VersionServer, CurlGetsTheSourceTextExactlyAndFreshForEachRequest) {
    std::string version = "2.1.0.3 <beta> & \"q\"";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    EXPECT_EQ(listeningAddress(server.port()), "0.0.0.0");
    std::string body;
    int status = 0;
    ASSERT_EQ(curlPost(server.port(), versionGetEnvelope(), &body, &status), 0) << body;
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.find("<version:getResponse"), std::string::npos) << body;
    EXPECT_EQ(responseVersion(body), version) << body;
    EXPECT_NE(body.find("xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""), std::string::npos);
    EXPECT_NE(body.find("xmlns:version=\"http://quiremill.invalid/version.xsd\""), std::string::npos);

    std::atomic<int> count{0};
    RunningServer counting(&countingVersion, &count);
    ASSERT_TRUE(counting.bound());
    EXPECT_EQ(askVersion(counting.port()), "1");
    EXPECT_EQ(askVersion(counting.port()), "2");
}

TEST(VersionServer, AnEmptyTextIsAnEmptyVersionNotAFault) {
    std::string version;
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    std::string answer = sendRaw(server.port(), httpPost(versionGetEnvelope()));
    EXPECT_EQ(httpStatus(answer), 200) << answer;
    EXPECT_FALSE(isSoapFault(answer)) << answer;
    EXPECT_EQ(responseVersion(answer), "") << answer;
}

TEST(VersionServer, AnUnknownOperationGetsTheRuntimesFault) {
    std::string version = "1.0";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    for (const char* body : {"<version:set><v>2</v></version:set>", "<other:get xmlns:other=\"urn:x\"/>"}) {
        std::string answer;
        int status = 0;
        ASSERT_EQ(curlPost(server.port(), envelopeWithBody(body), &answer, &status), 0) << answer;
        EXPECT_EQ(status, 500) << body;
        std::string fault;
        EXPECT_TRUE(isSoapFault(answer, &fault)) << answer;
        EXPECT_NE(fault.find("not implemented"), std::string::npos) << fault;
        EXPECT_EQ(responseVersion(answer), "<no response>");
    }
    EXPECT_EQ(askVersion(server.port()), "1.0");
}

TEST(VersionServer, EachBadRequestEndsInAFaultOrACloseAndTheNextIsAnswered) {
    std::string version = "3.0";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    for (const BadRequest& bad : badRequests()) {
        std::string answer = sendRaw(server.port(), bad.bytes, 30, bad.sendLimit);
        EXPECT_TRUE(refused(answer)) << bad.name << ":\n" << answer.substr(0, 400);
        EXPECT_EQ(askVersion(server.port()), "3.0") << "after " << bad.name;
    }
}

TEST(VersionServer, ADtdsEntitiesAreNotExpanded) {
    std::string version = "3.1";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    // Expanded, the body would hold a billion "lol"s: the answer would not
    // come back, or would not be small.
    std::string answer = sendRaw(server.port(), entityBombRequest(), 20);
    EXPECT_FALSE(answer.empty());
    EXPECT_LT(answer.size(), 4096u);
    EXPECT_EQ(answer.find("lollol"), std::string::npos);
    EXPECT_EQ(askVersion(server.port()), "3.1");
}

TEST(VersionServer, ASilentClientIsCutOffAndDoesNotBlockTheOthersForGood) {
    std::string version = "4.0";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    IdleConnection idle(server.port());
    ASSERT_TRUE(idle.connected());
    // Waits behind the silent one until the receive time-out drops it.
    EXPECT_EQ(askVersion(server.port()), "4.0");
    EXPECT_TRUE(idle.closedByServer(30));
}

TEST(VersionServer, ATricklingClientIsCutOffByTheWholeRequestsTimeOut) {
    std::string version = "4.1";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    // A byte every tenth of a second never trips the receive time-out; the
    // request's transfer time-out (2 s) must end it long before the request
    // is whole (some 40 s at that pace).
    std::string answer;
    EXPECT_TRUE(trickleUntilClosed(server.port(), httpPost(versionGetEnvelope()), 100, 60, &answer));
    EXPECT_TRUE(refused(answer)) << answer;
    EXPECT_EQ(askVersion(server.port()), "4.1");
}

TEST(VersionServer, TwentyClientsAtOnceAllEndAndTheNextIsAnswered) {
    std::string version = "5.0";
    RunningServer server(&fixedVersion, &version);
    ASSERT_TRUE(server.bound());
    std::vector<BadRequest> bad = badRequests();
    std::vector<std::string> answers(20);
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i)
        clients.emplace_back([&, i] {
            // Every other client asks properly; the rest send the bad requests in turn.
            const BadRequest& b = bad[i / 2 % bad.size()];
            if (i % 2 == 0)
                answers[i] = sendRaw(server.port(), httpPost(versionGetEnvelope()), 120);
            else
                answers[i] = sendRaw(server.port(), b.bytes, 120, b.sendLimit);
        });
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < 20; i += 2) EXPECT_EQ(responseVersion(answers[i]), "5.0") << "client " << i;
    for (int i = 1; i < 20; i += 2) EXPECT_TRUE(refused(answers[i])) << "client " << i;
    EXPECT_EQ(askVersion(server.port()), "5.0");
}

TEST(VersionServer, APortInUseFailsTheBindWithTheRuntimesFault) {
    std::string version;
    VersionServer first(&fixedVersion, &version, testLimits());
    ASSERT_TRUE(first.bind(0));
    ASSERT_NE(first.port(), 0);
    EXPECT_FALSE(portIsFree(first.port()));
    VersionServer second(&fixedVersion, &version);
    EXPECT_FALSE(second.bind(first.port()));
    EXPECT_FALSE(second.faultString().empty());
    EXPECT_EQ(second.serveOne(), VersionServer::Step::failed);
    // Without a connection the wait ends after the accept time-out.
    EXPECT_EQ(first.serveOne(), VersionServer::Step::idle);
}

}  // namespace
