// tidewell-cli: what it refuses, the exit code and the lines that say how a copy went.

#include "app/clioptions.h"
#include "app/clirunner.h"
#include "app/clitypes.h"
#include "output/filesystem.h"
#include "output/filetypes.h"
#include "output/placeholders.h"
#include "render/renderers.h"
#include "report/progresstext.h"
#include "transport/connection.h"
#include "transport/tlssession.h"

#include "support/testcertificates.h"
#include "support/testenvironment.h"
#include "support/testhttpserver.h"
#include "support/testproxy.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace tw {
namespace {

using test::Route;

QStringList Words(const QString &text)
{
    return text.split(u' ', Qt::SkipEmptyParts);
}

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Listen());
        m_server.SetRoute("/",
            Route::Page("<a href='a.html'>a</a><a href='img/b.gif'>b</a><a href='c.zip'>c</a>"
                        "<a href='short.zip'>s</a><a href='bad\x1b[1m\x07.zip'>d</a>"
                        "<a href='stop.x'>x</a><a href='list.php?p=1'>1</a>"
                        "<a href='list.php?p=2'>2</a>"));
        m_server.SetRoute("/list.php?p=1", Route::Page("one"));
        m_server.SetRoute("/a.html", Route::Page("<a href='index.html'>home</a>"));
        m_server.SetRoute("/img/b.gif", Route::Page(std::string("GIF89a\0\r\n", 9), "image/gif"));
        m_server.SetRoute("/c.zip", Route::Page("zip"));
        m_server.SetRoute(
            "/short.zip", Route::Raw("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nzi"));
        m_server.SetRoute("/bad\x1b[1m\x07.zip", Route::Raw(""));
    }

    void TearDown() override
    {
        Connection::ClearConnectTo();
        SetTlsTrust({});
    }

    // The program's arguments for a copy into output; the bare host also maps the "www." form
    // the copier asks for.
    QStringList Arguments(const QString &arguments, const QString &output) const
    {
        return Words(QStringLiteral("tidewell-cli --connect-to site.test:127.0.0.1:%1 %2")
                         .arg(m_server.Port())
                         .arg(arguments))
            + QStringList {QStringLiteral("-o"), output};
    }

    int Run(const QStringList &arguments)
    {
        m_out.clear();
        m_err.clear();
        QTextStream out(&m_out);
        QTextStream err(&m_err);
        return RunCli(arguments, out, err);
    }

    QString Output(int n) const
    {
        return m_root.NativePath() + QStringLiteral("/out") + QString::number(n);
    }

    test::TempDir m_root;
    test::TestHttpServer m_server;
    QString m_out, m_err;
};

// The options a command line gives, in short: URL, connections, timeout, types, rate, memory,
// types added (+) or not, the switches (q: quiet, p: query pages, h: other hosts, R: no robots,
// L: only listed types, c: certificates checked), the most
// queries of a path, connect-to entries and the CA file.
std::string Summary(const char *arguments)
{
    const auto parsed
        = ParseCliArguments(Words(QStringLiteral("tidewell-cli ") + QLatin1String(arguments)));
    if (const auto *rejection = std::get_if<CliRejection>(&parsed))
        return "refused: " + rejection->message.toStdString();
    if (std::holds_alternative<CliShow>(parsed))
        return "shown";
    const CliOptions &o = std::get<CliOptions>(parsed);
    std::string summary = o.url.toStdString() + " c" + std::to_string(o.connections) + " t"
        + std::to_string(o.timeoutSeconds) + (o.addTypes ? " +" : " ");
    for (const std::string &type : o.types.value_or(std::vector<std::string> {"default"}))
        summary += type;
    summary += " r" + std::to_string(o.rate) + " m" + std::to_string(o.maxMemory) + " "
        + (o.quiet ? "q" : "-") + (o.queryPages ? "p" : "-") + (o.otherHosts ? "h" : "-")
        + (o.keepAlive ? "k" : "") + (o.http1 ? "1" : "") + (o.robots ? "" : "R")
        + (o.pageParts ? "" : "L") + (o.update ? "U" : "")
        + (o.render == JobSettings::Render::Auto ? "" : "D=" + NameOfRender(o.render).toStdString())
        + (o.waitMs > 0 ? "w" + std::to_string(o.waitMs) : "")
        + (o.maxPerHost > 0 ? "m" + std::to_string(o.maxPerHost) : "")
        + (o.resume.isEmpty() ? "" : "C=" + o.resume.toStdString() + ":" + o.output.toStdString())
        + (o.checkCertificates ? "c" : "-") + " " + std::to_string(o.maxQueriesPerPath);
    for (const ConnectTo &entry : o.connectTo)
        summary += " " + entry.host.toStdString() + ">" + entry.address.toStdString() + ":"
            + std::to_string(entry.port);
    return summary + (o.caFile.isEmpty() ? "" : " ca=" + o.caFile.toStdString())
        + (o.check.isEmpty() ? "" : " check=" + o.check.toStdString())
        + (o.report.isEmpty() ? "" : " report=" + o.report.toStdString());
}

TEST(CliOptions, ArgumentsAreReadIntoOptionsWithoutBeingApplied)
{
    const std::string defaults = " r50 m" + std::to_string(DefaultResponseMemoryLimit());
    const std::pair<const char *, std::string> rows[] = {
        {"x.com", "x.com c3 t20 default" + defaults + " --hc 200"},
        {"-c 24 -t 5 --types HTML,.Gif -q  x.com ",
            "x.com c24 t5 .html.gif" + defaults + " q-hc 200"},
        {"--rate 0 --max-memory 2M --query-pages --max-queries-per-path 7 --no-other-hosts x.com",
            "x.com c3 t20 default r0 m2097152 -p-c 7"},
        {"--keep-alive x.com", "x.com c3 t20 default" + defaults + " --hkc 200"},
        {"--http1 x.com", "x.com c3 t20 default" + defaults + " --h1c 200"},
        {"--types +.MP4,webm --only-listed-types x.com",
            "x.com c3 t20 +.mp4.webm" + defaults + " --hLc 200"},
        {"--no-robots --wait 1.5 --max-per-host 2 x.com",
            "x.com c3 t20 default" + defaults + " --hRw1500m2c 200"},
        {"--update -o copy", " c3 t20 default" + defaults + " --hUc 200"},
        {"--update -o copy x.com", "x.com c3 t20 default" + defaults + " --hUc 200"},
        {"--continue copy", " c3 t20 default" + defaults + " --hC=copy:copyc 200"},
        {"--continue copy x.com",
            "refused: --continue takes the start URL and the folder from the copy: name nothing "
            "else"},
        {"--wait -1 x.com", "refused: --wait takes a number of seconds from 0 to 3600"},
        {"--render never x.com", "x.com c3 t20 default" + defaults + " --hD=neverc 200"},
        {"--render sometimes x.com",
            "refused: --render takes auto, always or never, not \"sometimes\""},
        {"--connect-to a.test:[::1]:8080 --connect-to b.test:127.0.0.1:80 --no-check-certificate "
         "--ca-certificate ca.pem https://x.com/",
            "https://x.com/ c3 t20 default" + defaults
                + " --h- 200 a.test>::1:8080 "
                  "b.test>127.0.0.1:80 ca=ca.pem"},
        {"--help", "shown"},
        {"--connect-to a.test:80 x.com",
            "refused: --connect-to takes HOST:ADDRESS:PORT, not \"a.test:80\""},
        {"-c 0 x.com", "refused: --connections takes a whole number from 1 to 24"},
        {"--check copy -q", " c3 t20 default" + defaults + " q-hc 200 check=copy"},
        {"--report ../r.html --check copy",
            " c3 t20 default" + defaults + " --hc 200 check=copy report=../r.html"},
        {"--check copy x.com", "refused: --check copies nothing: name no start URL"},
        {"--report r.html x.com", "refused: --report goes with --check"},
    };
    for (const auto &[arguments, summary] : rows)
        EXPECT_EQ(Summary(arguments), summary) << arguments;
}

TEST(CliOptions, TheTypesInUseAreTheDesktopProgramsOrTheDefaultsAndTypesReplacesOrAdds)
{
    const std::vector<std::string> desktop {" .HTML ", ".gif"};
    const std::vector<std::string> none;
    const QString defaults
        = QStringLiteral(".htm .html .php .asp .txt .gif .jpg .jpeg .png .pdf .zip "
                         ".css ");
    const struct
    {
        const std::vector<std::string> *listFile; // none: no list file
        const char *arguments;
        QString said;
    } rows[] = {
        {nullptr, "x.com", defaults + QStringLiteral("(the default list)")},
        {&none, "x.com", defaults + QStringLiteral("(the default list)")},
        {&desktop, "x.com", QStringLiteral(".html .gif (the desktop program's list in L)")},
        {&desktop, "--types .Zip,gif x.com", QStringLiteral(".zip .gif (--types)")},
        {&desktop, "--types +.mp4,GIF x.com",
            QStringLiteral(".html .gif .mp4 (the desktop program's list in L and --types)")},
        {nullptr, "--types +.mp4 x.com",
            defaults + QStringLiteral(".mp4 (the default list and --types)")},
    };
    for (const auto &row : rows) {
        const auto parsed = ParseCliArguments(
            Words(QStringLiteral("tidewell-cli ") + QLatin1String(row.arguments)));
        const auto listFile = row.listFile ? std::optional(*row.listFile) : std::nullopt;
        EXPECT_EQ(FileTypesText(
                      ChooseFileTypes(listFile, QStringLiteral("L"), std::get<CliOptions>(parsed))),
            row.said)
            << row.arguments;
    }
}

TEST(ProgressText, SizesRatesAndTimesReadAsPeopleReadThem)
{
    const std::pair<QString, const char *> rows[] = {
        {FormatByteSize(0), "0 bytes"}, {FormatByteSize(532), "532 bytes"},
        {FormatByteSize(1229), "1.20 KB"}, {FormatByteSize(12595), "12.2 KB"},
        {FormatByteSize(125952), "123 KB"}, {FormatByteSize(1048575), "1023 KB"},
        {FormatByteSize(1258292), "1.20 MB"}, {FormatByteSize(std::int64_t(5) << 30), "5.00 GB"},
        {QString::fromStdString(SizeText(532)), "532 B"},
        {QString::fromStdString(SizeText(523264)), "511 KB"},
        {QString::fromStdString(SizeText(7549747)), "7.2 MB"},
        {QString::fromStdString(SizeText(std::int64_t(1395864371))), "1.3 GB"},
        {RateText(3 << 20, 2.0), "1.5 MB/s"}, {RateText(1000, 0.0), ""},
        {DurationText(59.4), "59 s"}, {DurationText(185), "3 min 05 s"},
        {DurationText(7620), "2 h 07 min"}, {TimeLeftText(100, 50, 10.0), "5 s left"},
        {TimeLeftText(40, 1000, 60.0), "25 min 00 s left"},
        {TimeLeftText(19, 100, 60.0), ""}, // too few files done to tell the pace
        {TimeLeftText(100, 100, 1.0), ""}, // too little time
        {TimeLeftText(100, 0, 60.0), ""}, // nothing queued: what runs is all that is known
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(text, QString::fromLatin1(expected));
}

TEST_F(CliTest, RefusesBadArgumentsWithAMessage)
{
    for (const char *arguments : {"", "-c 25 x.com", "-c two x.com", "-t 0 x.com", "ftp://x.com/",
             "https://", "--ca-certificate /no/such/file x.com",
             "--ca-certificate /etc/hostname x.com", "--types , x.com", "--types + x.com",
             "--connect-to x.com:80 x.com", "--no-such-option x.com", "--max-memory 1000 x.com",
             "--rate -1 x.com", "--rate fast x.com", "--max-memory lots x.com",
             "--max-memory 99999999999G x.com", "--max-queries-per-path 0 x.com",
             "--password pw x.com", "--user a:b --password pw x.com", "--header NoColon x.com",
             "--header Host:elsewhere x.com", "--header X-A:a\r\nB:c x.com",
             "--cookies /no/such/file x.com", "--cookies /etc/hostname x.com",
             "http://ann:pa55@x.com/"}) {
        EXPECT_EQ(
            Run(Words(QStringLiteral("tidewell-cli ") + QLatin1String(arguments))), CliBadArguments)
            << arguments;
        EXPECT_TRUE(m_err.startsWith(QStringLiteral("tidewell-cli: "))) << m_err.toStdString();
        EXPECT_FALSE(m_err.contains(QStringLiteral("pa55"))) << m_err.toStdString();
    }
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(CliTest, ALoginLeavesNoSecretOnDiskButInTheCookieFileNamed)
{
    const std::string basic = "Authorization: Basic YW5uOnBhNTV3b3Jk"; // ann:pa55word
    m_server.SetResponder([&basic](const test::Request &request) -> std::optional<Route> {
        if (request.path == "/login.html")
            return Route::Page("log in");
        if (request.raw.find("sid=c00kie") == std::string::npos)
            return Route::Redirect(302, "/login.html");
        if (request.path.starts_with("/area/") && request.raw.find(basic) == std::string::npos)
            return Route::Status(401, "WWW-Authenticate: Basic realm=\"area\"\r\n");
        return std::nullopt;
    });
    m_server.SetRoute("/area/", Route::Page("<a href=a.html>a</a> <a href=../logout>Log out</a>"));
    m_server.SetRoute("/area/a.html", Route::Page("in the area"));
    Route &home = m_server.SetRoute("/", Route::Page("<a href='area/'>area</a>"));
    home.extraHeaders = "Set-Cookie: fresh=t0ken; Path=/\r\n";
    const QString cookies = m_root.NativePath() + QStringLiteral("/cookies.txt");
    const QString saved = m_root.NativePath() + QStringLiteral("/saved.txt");
    ASSERT_TRUE(FileSystem::WriteFile(FileSystem::SystemPath(cookies.toStdString()),
        ".site.test\tTRUE\t/\tFALSE\t0\tsid\tc00kie\n"));
    const int code = Run(Arguments(QStringLiteral("--no-robots --types .html --user ann "
                                                  "--password pa55word --header X-Key:k3y "
                                                  "--cookies %1 --save-cookies %2 www.site.test")
                                       .arg(cookies, saved),
        Output(1)));
    EXPECT_EQ(code, CliCompleted) << m_err.toStdString();
    EXPECT_TRUE(m_err.contains(QStringLiteral("unencrypted"))) << m_err.toStdString();
    EXPECT_EQ(m_server.RequestCount("/area/a.html"), 1U);
    EXPECT_EQ(m_server.RequestCount("/logout"), 0U);
    std::map<std::string, std::string> written = test::ReadTree(Output(1));
    written["(said)"] = m_out.toStdString() + m_err.toStdString();
    ASSERT_TRUE(written.contains("site.test/area/a.html"));
    for (const auto &[file, bytes] : written) {
        for (const char *secret : {"c00kie", "t0ken", "pa55word", "YW5uOnBhNTV3b3Jk", "k3y"})
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << file;
    }
    const std::string kept = test::ReadFileBytes(FileSystem::SystemPath(saved.toStdString()));
    EXPECT_NE(kept.find("\tsid\tc00kie\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\tfresh\tt0ken\n"), std::string::npos) << kept;
    EXPECT_EQ(QFile::permissions(saved) & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(CliTest, AFolderThatCannotBeWrittenIsRefused)
{
    // The test the wizard shares gives the folder back in system form, ending with "/".
    std::string missing = m_root.Path() + "missing/sub";
    EXPECT_FALSE(DirectoryIsWritable(missing));
    EXPECT_EQ(missing, m_root.Path() + "missing/sub/");
    ASSERT_TRUE(FileSystem::WriteFile(m_root.Path() + "afile", "x"));
    const QString locked = m_root.NativePath() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(
            locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    // The cleaning of stored names would change these folders: they are refused, not replaced.
    const QString root = m_root.NativePath();
    const QString cleaned
        = QStringLiteral(" as it is typed: the names of stored files lose \"__\", "
                         "\"www.\" and * ? < > { } ! & |, which would make it ");
    const struct
    {
        QStringList arguments;
        QString dir;
        QString why;
    } rows[] = {
        // Not even root, who ignores permission bits, may write to /proc.
        {Arguments(QStringLiteral("www.site.test"), root + QStringLiteral("/afile/sub")),
            root + QStringLiteral("/afile/sub"), {}},
        {Arguments(QStringLiteral("www.site.test"), QStringLiteral("/proc")),
            QStringLiteral("/proc"), {}},
        {Arguments(QStringLiteral("www.site.test"), locked), locked, {}},
        {Arguments(QStringLiteral("www.site.test"), root + QStringLiteral("/x__y")),
            root + QStringLiteral("/x__y"), cleaned + root + QStringLiteral("/x_y/")},
        {Arguments(QStringLiteral("--update"), root + QStringLiteral("/www.a?b")),
            root + QStringLiteral("/www.a?b"), cleaned + root + QStringLiteral("/a_b/")},
        {{QStringLiteral("tidewell-cli"), QStringLiteral("--continue"),
             root + QStringLiteral("/x|y")},
            root + QStringLiteral("/x|y"), cleaned + root + QStringLiteral("/xy/")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.dir.toStdString());
        if (row.dir == locked
            && QFile(locked + QStringLiteral("/probe")).open(QIODevice::WriteOnly))
            continue; // the permission bits do not hold for this user
        EXPECT_EQ(Run(row.arguments), CliUnusableDirectory);
        EXPECT_EQ(m_err,
            QStringLiteral("tidewell-cli: cannot write to the download folder %1%2\n")
                .arg(row.dir, row.why));
    }
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({QStringLiteral("afile"), QStringLiteral("locked")}));
}

TEST_F(CliTest, CopiesTheSiteAndExitsWithWhatBecameOfIt)
{
    // A link to stop.x stalls; its request stops the copy as Ctrl-C or a terminate would.
    std::optional<QProcess> program;
    m_server.SetRoute("/robots.txt", Route::Status(404));
    m_server.SetFallback([&](const std::string &) {
        if (program)
            program->terminate();
        else
            RequestCliStop();
        Route stalled = Route::Page("x");
        stalled.behaviours = {test::Behaviour::Stall(0)};
        return stalled;
    });
    const struct
    {
        const char *arguments;
        int code;
        std::set<std::string> files; // besides log.txt and site.test/index.html
        std::vector<const char *> said; // on stdout or stderr; nothing when empty
    } rows[] = {
        {"--types html,GIF -c 24 http://www.site.test/", CliCompleted,
            {"site.test/a.html", "site.test/img/b.gif"},
            {"wanting .html .gif (--types)\n", "Done: 3 files", "0 failures"}},
        // No list file: the default list.
        {"-t 1 www.site.test", CliIncomplete,
            {"site.test/a.html", "site.test/img/b.gif", "site.test/c.zip", "site.test/short.zip",
                "site.test/bad\x1b[1m\x07.zip"},
            {".png .pdf .zip .css (the default list)\n", "Done: 4 files", "2 failures"}},
        {"-t 1 --max-memory 1M --types .html,.zip www.site.test", CliIncomplete,
            {"site.test/a.html", "site.test/c.zip", "site.test/short.zip",
                "site.test/bad\x1b[1m\x07.zip"},
            {"Done: 3 files", "2 failures", "incomplete: 2 of 9 bytes: www.site.test/short.zip\n",
                "no complete response header: www.site.test/bad\\x1B[1m\\x07.zip\n",
                "tidewell-cli: 2 files were not stored whole\n"}},
        {"--types .x www.site.test", CliInterrupted, {}, {"Stopped: "}},
        {"--query-pages --max-queries-per-path 1 --types .html,.php www.site.test", CliCompleted,
            {"site.test/a.html", "site.test/list.php_p=1.html"},
            {"Done: 3 files", "; 1 path had more queries than the limit of 1; report: "}},
        // As a program, terminated once the failed files have been fetched one by one.
        {"-q -c 1 --types .x,.zip www.site.test", CliInterrupted,
            {"site.test/c.zip", "site.test/short.zip", "site.test/bad\x1b[1m\x07.zip"}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments);
        const int n = static_cast<int>(&row - rows);
        const QStringList arguments = Arguments(QString::fromLatin1(row.arguments), Output(n));
        if (row.said.empty()) {
            program.emplace();
            program->start(QStringLiteral(TIDEWELL_CLI_PATH), arguments.mid(1));
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return program->state() == QProcess::NotRunning; }, 20000));
            EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program->exitCode(), row.code);
            m_out = QString::fromLocal8Bit(program->readAllStandardOutput());
            m_err = QString::fromLocal8Bit(program->readAllStandardError());
            program.reset();
        } else {
            EXPECT_EQ(Run(arguments), row.code);
        }
        const QString said = m_out + m_err;
        for (const char *text : row.said)
            EXPECT_TRUE(said.contains(QString::fromLatin1(text)))
                << text << " in " << said.toStdString();
        if (row.said.empty()) {
            EXPECT_EQ(said, QString());
        } else {
            EXPECT_TRUE(said.contains(
                QStringLiteral("report: %1/report.html\n").arg(QDir(Output(n)).absolutePath())))
                << said.toStdString();
        }
        EXPECT_FALSE(said.contains(QChar(0x1b))) << "control characters are shown escaped";
        std::set<std::string> files = row.files;
        files.insert({"log.txt", "site.test/index.html", ".tidewell/copy.sqlite", "report.html"});
        std::set<std::string> found;
        for (const auto &[path, bytes] : test::ReadTree(Output(n)))
            found.insert(path);
        EXPECT_EQ(found, files) << "and no placeholder left";
    }
}

TEST_F(CliTest, CopiesThroughAProxyWithoutShowingOrStoringItsPassword)
{
    test::TestProxy proxy;
    ASSERT_TRUE(proxy.Listen());
    proxy.Forward("www.site.test:80", m_server.Port());
    proxy.RequirePassword("ann:s3cret");
    const QString url = QString::fromStdString(proxy.Url("ann:s3cret"));
    const QString shown = QString::fromStdString(proxy.Url());
    const auto unset = qScopeGuard([] { qunsetenv("http_proxy"); });
    const struct
    {
        QString environment;
        QString arguments;
        int code;
        QString said;
    } rows[] = {
        {url, {}, CliCompleted, QStringLiteral("Through the proxy %1 for http://\n").arg(shown)},
        {{}, QStringLiteral("--proxy ") + url, CliCompleted,
            QStringLiteral("Through the proxy %1\n").arg(shown)},
        {{}, QStringLiteral("--proxy http://ann:s3cret@127.0.0.1:1"), CliSiteFailed,
            QStringLiteral("proxy not reachable: connection refused")},
        {{}, QStringLiteral("--proxy socks5://ann:s3cret@127.0.0.1"), CliBadArguments,
            QStringLiteral("not \"socks5://127.0.0.1\"")},
        {QStringLiteral("ftp://ann:s3cret@x"), {}, CliBadArguments,
            QStringLiteral("http_proxy names no HTTP proxy (http://HOST:PORT): \"ftp://x\"")},
        {QStringLiteral("ftp://ann:s3cret@x"), QStringLiteral("--no-proxy"), CliCompleted,
            QStringLiteral("Done: 2 files")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.said.toStdString());
        qputenv("http_proxy", row.environment.toUtf8());
        const int n = static_cast<int>(&row - rows);
        EXPECT_EQ(
            Run(Arguments(
                row.arguments + QStringLiteral(" --types .html http://www.site.test/"), Output(n))),
            row.code);
        const QString said = m_out + m_err;
        EXPECT_TRUE(said.contains(row.said)) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("s3cret"))) << said.toStdString();
        for (const auto &[path, bytes] : test::ReadTree(Output(n))) {
            EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << path;
            EXPECT_EQ(bytes.find("YW5uOnMzY3JldA"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(proxy.Requests().size(), 6); // robots.txt, the page and its link, twice
}

TEST_F(CliTest, ChecksACopyOnDiskAndWritesTheReportBesideIt)
{
    const struct
    {
        std::map<std::string, std::string> files; // none: no folder at all
        int code;
        const char *said;
    } rows[] = {
        {{{"index.html", "<a href=a.html><a href=https://other.test/>"},
             {"a.html", "<img src=i.png>"}, {"i.png", ""}},
            CliCompleted,
            "3 references: 2 resolve, 0 skipped, 1 lead to other sites, 0 do not resolve\n"},
        {{{"index.html", "<a href=gone.html><a href=#x>"}}, CliUnresolvedReferences,
            "  Missing file: 1\n"},
        {{{"index.html", "<a href=http://www.out2/a.html>"}}, CliUnresolvedReferences,
            "  The site's own address, online: 1\n"},
        {{}, CliBadArguments, "tidewell-cli: there is no folder "},
    };
    for (const auto &row : rows) {
        const QString copy = Output(static_cast<int>(&row - rows));
        SCOPED_TRACE(copy.toStdString());
        for (const auto &[name, bytes] : row.files) {
            ASSERT_TRUE(QDir().mkpath(copy));
            ASSERT_TRUE(FileSystem::WriteFile(
                FileSystem::SystemPath(copy.toStdString() + "/" + name), bytes));
        }
        QProcess program;
        program.start(QStringLiteral(TIDEWELL_CLI_PATH), {QStringLiteral("--check"), copy});
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), row.code);
        const QString said = QString::fromLocal8Bit(
            program.readAllStandardOutput() + program.readAllStandardError());
        EXPECT_TRUE(said.contains(QLatin1String(row.said))) << said.toStdString();
        const QString report = copy + QStringLiteral("-report.html");
        EXPECT_EQ(said.contains(QStringLiteral("Report: ") + report), !row.files.empty());
        EXPECT_EQ(QFile::exists(report), !row.files.empty());
        EXPECT_EQ(test::ReadTree(copy).size(), row.files.size()) << "nothing written in the copy";
    }
}

TEST_F(CliTest, SecureSitesAreCheckedAgainstTheCertificatesTrusted)
{
    const std::string caFile = m_root.Path() + "ca.pem";
    ASSERT_TRUE(FileSystem::WriteFile(caFile, test::TrustedAuthority().Pem()));
    m_server.UseTls(test::TrustedAuthority().Issue({"www.site.test"}));
    const struct
    {
        QString options;
        int code;
        QString said; // on stderr
    } cases[] = {
        {QStringLiteral("--ca-certificate ")
                + QString::fromStdString(FileSystem::NativePath(caFile)),
            CliCompleted, {}},
        {{}, CliSiteFailed,
            QStringLiteral(
                "tidewell-cli: could not copy https://www.site.test/: certificate not trusted\n")},
        {QStringLiteral("--no-check-certificate"), CliCompleted,
            QStringLiteral("tidewell-cli: warning: certificates are not checked; anyone on the way "
                           "can read and change what is copied\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.toStdString());
        const int n = static_cast<int>(&c - cases);
        EXPECT_EQ(Run(Arguments(c.options + QStringLiteral(" --types .html https://www.site.test/"),
                      Output(n))),
            c.code);
        EXPECT_EQ(m_err, c.said);
        EXPECT_EQ(test::ReadTree(Output(n)).count("site.test/a.html"), c.code == CliCompleted);
    }
}

} // namespace
} // namespace tw
