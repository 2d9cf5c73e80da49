// Fetches through an HTTP proxy: which proxy a fetch takes, the requests it is sent, and copies
// through the test proxy, plain and through its tunnels, with what each failure of it says.

#include "transport/httpmessage.h"
#include "transport/proxy.h"

#include "core/enginetest.h"
#include "support/testproxy.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

std::string Shown(const std::optional<HttpProxy> &proxy)
{
    if (!proxy)
        return "direct";
    if (!proxy->server.valid)
        return "unusable";
    return proxy->server.name.toStdString() + ':' + std::to_string(proxy->server.port)
        + (proxy->authorization.empty() ? "" : ' ' + proxy->authorization);
}

TEST(Proxy, EachFetchTakesTheProxyOfItsSchemeUnlessNoProxyNamesItsHost)
{
    const ProxyEnvironment env {"http://web:3128/", "https-proxy:8080", "intra.test, .corp.test"};
    const ProxySettings fromEnv {{}, true, env};
    const ProxySettings given {"http://u%40x:p%3Aw@given", true, env};
    const ProxySettings ignored {{}, false, env};
    const ProxySettings givenAlone {"given:81", false, env};
    const auto bypassing = [&](const char *noProxy) {
        return ProxySettings {{}, true, {"web", "web", noProxy}};
    };
    const std::tuple<bool, const char *, ProxySettings, std::string> rows[] = {
        {false, "www.site.test", fromEnv, "web:3128"},
        {true, "www.site.test", fromEnv, "https-proxy:8080"},
        {true, "fonts.site.test:443", fromEnv, "https-proxy:8080"},
        {false, "intra.test", fromEnv, "direct"},
        {false, "WWW.Intra.Test.:8080", fromEnv, "direct"},
        {false, "notintra.test", fromEnv, "web:3128"},
        {false, "corp.test", fromEnv, "direct"},
        {false, "127.0.0.1:8000", fromEnv, "web:3128"},
        {false, "localhost", fromEnv, "web:3128"},
        {true, "site.test", given, "given:80 Basic dUB4OnA6dw=="},
        {false, "a.corp.test", given, "direct"},
        {false, "www.site.test", ignored, "direct"},
        {false, "intra.test", givenAlone, "given:81"},
        {false, "x.test", {{}, true, {"", "web", ""}}, "direct"},
        {false, "x.test", {{}, true, {"socks5://web:1080", "", ""}}, "unusable"},
        {false, "any.test", bypassing("*"), "direct"},
        {false, "localhost:8000", bypassing("localhost:8000"), "direct"},
        {false, "localhost:8001", bypassing("localhost:8000"), "web:80"},
        {true, "site.test", bypassing("site.test:443"), "direct"},
        {false, "127.0.0.1", bypassing("127.0.0.1,::1"), "direct"},
        {false, "[::1]:8080", bypassing("[::1]"), "direct"},
        {false, "site.test", bypassing("site.test:x, *.site.test"), "direct"},
    };
    for (const auto &[secure, host, settings, expected] : rows)
        EXPECT_EQ(Shown(ProxyFor(secure, host, settings)), expected) << host;
}

TEST(Proxy, UrlsAreReadAndShownWithoutTheirPassword)
{
    const std::tuple<const char *, std::string, const char *> rows[] = {
        {" HTTP://proxy.test:3128/ ", "proxy.test:3128", " HTTP://proxy.test:3128/ "},
        {"http://ann:s3cret@proxy.test",
            "proxy.test:80 Basic YW5uOnMzY3JldA==", "http://proxy.test"},
        {"ann:p@ss@[::1]:8080", "::1:8080 Basic YW5uOnBAc3M=", "[::1]:8080"},
        {"https://proxy.test", "none", "https://proxy.test"},
        {"http://proxy.test:0", "none", "http://proxy.test:0"},
        {"http://ann:x@", "none", "http://"},
    };
    for (const auto &[url, read, shown] : rows) {
        const std::optional<HttpProxy> proxy = ParseProxyUrl(url);
        EXPECT_EQ(proxy ? Shown(proxy) : "none", read) << url;
        EXPECT_EQ(WithoutUserInfo(url), shown);
    }
}

TEST(Proxy, RequestsToTheProxyAndItsAnswersToATunnel)
{
    const HttpProxy proxy {{QStringLiteral("p"), 80}, "Basic eDp5"};
    const std::string plain = RequestFor("site.test", "/a b.html", false, {}, proxy);
    EXPECT_EQ(plain,
        "GET http://site.test/a%20b.html HTTP/1.0\r\nHost: site.test\r\nProxy-Authorization: "
        "Basic eDp5\r\nReferrer: site.test\r\nUser-Agent: Internet Explorer 6.01\r\n\r\n");
    EXPECT_TRUE(ClimbsAboveRoot(RequestFor("site.test", "/../x", false, {}, proxy)));
    EXPECT_TRUE(ClimbsAboveRoot(RequestFor("site.test", "\\..\\x", false, {}, proxy)));
    EXPECT_FALSE(ClimbsAboveRoot(RequestFor("site.test", "/..x", false, {}, proxy)));
    EXPECT_EQ(
        TunnelRequest("::1", 443, {}), "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
    EXPECT_EQ(TunnelRequest("site.test", 8443, proxy),
        "CONNECT site.test:8443 HTTP/1.1\r\nHost: site.test:8443\r\n"
        "Proxy-Authorization: Basic eDp5\r\n\r\n");

    using Kind = TunnelAnswer::Kind;
    const std::tuple<const char *, Kind, int> answers[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", Kind::Open, 200},
        {"HTTP/1.0 200 OK\r\nVia: x\r\n", Kind::Incomplete, 0},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", Kind::Open, 200},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", Kind::Refused, 407},
        {"garbage\r\n\r\n", Kind::Refused, 0},
    };
    for (const auto &[answer, kind, status] : answers) {
        const TunnelAnswer read = ReadTunnelAnswer(answer);
        EXPECT_EQ(read.kind, kind) << answer;
        EXPECT_EQ(read.status, status) << answer;
    }
}

class ProxyTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        for (TestHttpServer *server : {&m_server, &m_secure}) {
            server->SetRoute("/", Route::Page("<a href='a.html'>a</a>"));
            server->SetRoute("/a.html", Route::Page("A"));
        }
        m_secure.SpeakHttp2();
        m_engine.SetConnectionCount(1);
        // A handshake through the tunnel on a loaded machine must not count as a timed-out try.
        m_engine.SetTimeoutInterval(2000);
    }

    // Reached directly through the connect-to map, or through the proxy.
    TestHttpServer &m_secure = Serve("www.site.test", 443, true);
};

TEST_F(ProxyTest, CopiesGoThroughTheProxyAndSayWhatWentWrongThere)
{
    // Where the proxy is named: --proxy, the environment, the environment with no_proxy naming
    // the site, a port where none listens, a URL of another scheme. What the proxy does, and how
    // the job speaks.
    enum class At { Given, Environment, Bypassed, Down, OtherScheme };
    enum class Proxy { Relays, WantsPassword, Refuses, Closes };
    enum class Wire { Closing, KeptAlive, Http2 };
    const char *plain = "http://www.site.test/";
    const char *secure = "https://www.site.test/";
    const char *tunnel = "CONNECT www.site.test:443 HTTP/1.1";
    const struct
    {
        const char *url;
        At at;
        std::string credentials;
        Proxy proxy;
        Wire wire;
        // The first request the proxy saw, the connections it took, the copy's failure if any.
        const char *firstRequest;
        int connections;
        const char *failure;
    } rows[] = {
        {plain, At::Given, "ann:s3cret", Proxy::WantsPassword, Wire::Closing,
            "GET http://www.site.test/ HTTP/1.0", 2, ""},
        {plain, At::Environment, {}, Proxy::Relays, Wire::KeptAlive,
            "GET http://www.site.test/ HTTP/1.1", 1, ""},
        {secure, At::Given, "ann:s3cret", Proxy::WantsPassword, Wire::Closing, tunnel, 2, ""},
        {secure, At::Environment, {}, Proxy::Relays, Wire::KeptAlive, tunnel, 1, ""},
        {secure, At::Given, {}, Proxy::Relays, Wire::Http2, tunnel, 1, ""},
        {secure, At::Bypassed, {}, Proxy::Relays, Wire::Closing, "", 0, ""},
        {secure, At::Given, {}, Proxy::WantsPassword, Wire::Closing, tunnel, 1,
            "the proxy wants a user and password (407)"},
        {secure, At::Given, "ann:guess", Proxy::WantsPassword, Wire::Closing, tunnel, 1,
            "the proxy refused the user and password"},
        {plain, At::Given, {}, Proxy::WantsPassword, Wire::Closing,
            "GET http://www.site.test/ HTTP/1.0", 1, "407 Proxy Authentication Required"},
        {secure, At::Given, {}, Proxy::Refuses, Wire::Closing, tunnel, 3,
            "the proxy refused a tunnel to the site: 403"},
        {secure, At::Given, {}, Proxy::Closes, Wire::Closing, tunnel, 3,
            "the proxy closed the connection before its tunnel to the site was open"},
        {secure, At::Down, {}, Proxy::Relays, Wire::Closing, "", 0,
            "proxy not reachable: connection refused"},
        {plain, At::OtherScheme, {}, Proxy::Relays, Wire::Closing, "", 0,
            "the proxy's URL names no HTTP proxy (http://HOST:PORT)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(&row - rows);
        test::TestProxy proxy;
        ASSERT_TRUE(proxy.Listen());
        proxy.Forward("www.site.test:80", m_server.Port());
        proxy.Forward("www.site.test:443", m_secure.Port());
        if (row.proxy == Proxy::WantsPassword)
            proxy.RequirePassword("ann:s3cret");
        proxy.AnswerTunnels(row.proxy == Proxy::Refuses ? 403 : 0);
        if (row.proxy == Proxy::Closes)
            proxy.CloseTunnels();
        const std::string url = row.at == At::Down ? "http://127.0.0.1:1"
            : row.at == At::OtherScheme            ? "socks5://127.0.0.1:1080"
                                                   : proxy.Url(row.credentials);
        m_engine.Job().proxy = row.at == At::Given || row.at == At::Down
            ? ProxySettings {url, true, {}}
            : ProxySettings {{}, true, {url, url, row.at == At::Bypassed ? ".site.test" : ""}};
        m_engine.Job().keepAlive = row.wire == Wire::KeptAlive;
        m_engine.Job().http2 = row.wire == Wire::Http2;
        for (TestHttpServer *server : {&m_server, &m_secure})
            server->SetKeptAnswers(row.wire == Wire::KeptAlive ? 10 : 0);
        NewFolder();

        EXPECT_EQ(Run(QString::fromLatin1(row.url)), *row.failure == '\0');
        EXPECT_EQ(m_failure.toStdString(), row.failure);
        if (*row.failure == '\0') {
            EXPECT_EQ(File("index.html"), Stored("<a href='a.html'>a</a>"));
            EXPECT_EQ(File("a.html"), Stored("A"));
        }
        const std::vector<std::string> &seen = proxy.Requests();
        EXPECT_EQ(seen.empty() ? "" : seen.front().substr(0, seen.front().find("\r\n")),
            row.firstRequest);
        EXPECT_EQ(proxy.Connections(), row.connections);
        if (!row.credentials.empty()) {
            EXPECT_NE(seen.front().find("Proxy-Authorization: Basic "), std::string::npos);
        }
        // The password goes to the proxy alone.
        for (const TestHttpServer *server : {&m_server, &m_secure})
            for (const test::Request &request : server->Requests())
                EXPECT_EQ(request.raw.find("Proxy-"), std::string::npos) << request.raw;
    }
}

} // namespace
} // namespace tw
