// Browsers that run elsewhere, reached with /browser: the same image as a browser of our own (a tall
// page in two bands, with a dialog), credentials through them, addresses refused before any job, and a browser that goes
// away in the middle of a batch (its jobs fail with their own text, the other browser takes the rest), and a
// browser behind TLS (wss://), reached only when its certificate is trusted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "browser_pool.h"
#include "child_process.h"
#include "cmd_sandbox.h"
#include "loopback_port.h"
#include "test_server.h"
#include "velloccmd.h"

namespace velloc::test {
namespace {

using namespace std::chrono_literals;

constexpr char kLostText[] = "Browser: The remote browser was lost (its connection ended)";

// A headless browser started the way a user starts one for remote use: a DevTools port of its own
// on 127.0.0.1, read from the profile's DevToolsActivePort file.
class RemoteBrowser {
 public:
  explicit RemoteBrowser(const std::string& directory) : profile_(directory) {
    const std::string executable = BrowserPool::BrowserExecutable();
    if (executable.empty()) throw std::runtime_error("no browser installed");
    std::vector<std::string> args = {executable, "--headless", "--remote-debugging-port=0",
                                     "--remote-debugging-address=127.0.0.1", "--user-data-dir=" + profile_,
                                     "--no-first-run", "--disable-gpu", "about:blank"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      std::ifstream file(profile_ + "/DevToolsActivePort");
      std::string path;
      if (file >> port_ >> path && port_ > 0) {
        socketPath_ = path;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    Kill();
    throw std::runtime_error("the browser did not open its DevTools port");
  }
  ~RemoteBrowser() { Kill(); }

  std::string HttpEndpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string WebSocketUrl() const { return "ws://127.0.0.1:" + std::to_string(port_) + socketPath_; }
  int Port() const { return port_; }
  const std::string& SocketPath() const { return socketPath_; }

  void Kill() { KillChildGroup(pid_); }

 private:
  std::string profile_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string socketPath_;
};

// A TLS front of a local port, as a proxy in front of a remote browser would be: socat with a
// certificate made here for 127.0.0.1, which nothing trusts unless told to (SSL_CERT_FILE).
class TlsFront {
 public:
  TlsFront(const std::string& directory, int target) : certificate_(directory + "/front.pem") {
    const std::string key = directory + "/front.key";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + certificate_ +
                             " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl cannot make a certificate");
    port_ = FreeLoopbackPort();
    const std::string listen = "OPENSSL-LISTEN:" + std::to_string(port_) +
                               ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + certificate_ + ",key=" + key;
    const std::string forward = "TCP:127.0.0.1:" + std::to_string(target);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      freopen("/dev/null", "w", stderr);
      execlp("socat", "socat", listen.c_str(), forward.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (LoopbackAccepts(port_)) return;
      std::this_thread::sleep_for(50ms);
    }
    Stop();
    throw std::runtime_error("socat did not listen");
  }
  ~TlsFront() { Stop(); }
  int Port() const { return port_; }
  const std::string& Certificate() const { return certificate_; }

 private:
  void Stop() { KillChildGroup(pid_); }
  std::string certificate_;
  int port_ = 0;
  pid_t pid_ = -1;
};

std::vector<std::vector<std::string>> CsvLines(const std::string& content) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream stream(content);
  for (std::string line; std::getline(stream, line);) {
    if (line.empty()) continue;
    auto fields = velloc::cmd::SplitCsvLine(line);
    EXPECT_TRUE(fields.has_value()) << line;
    if (fields) lines.push_back(*fields);
  }
  return lines;
}

TEST(VellocCmdRemoteBrowser, CapturesTheSameImageAsABrowserOfItsOwn) {
  TestServer server;
  server.Route("/secret", [](const TestRequest& request, TestResponse& response) {
    if (request.Header("Authorization") != "Basic dTpw") {  // u:p
      response.SetStatus(401);
      response.SetHeader("WWW-Authenticate", "Basic realm=\"r\"");
      return;
    }
    response.SetBody("<html><body style='background:#0a0'><h1>inside</h1></body></html>", "text/html");
  });
  // Past 39,000 rows at 1280 wide a page is drawn in two bands; an alert is answered on the way.
  server.Route("/tall", [](const TestRequest&, TestResponse& response) {
    std::string blocks;
    for (int i = 0; i < 45; i++) {
      blocks += "<div style='height:1000px;background:hsl(" + std::to_string(i * 8) + ",60%,50%)'>" +
                std::to_string(i) + "</div>";
    }
    response.SetBody("<html><body style='margin:0'><script>alert('hello')</script>" + blocks + "</body></html>",
                     "text/html");
  });
  CmdSandbox box;
  RemoteBrowser browser(box.Path("profile"));
  for (const std::string& page : {server.Url("/example.html"), server.Url("/tall")}) {
    SCOPED_TRACE(page);
    const CmdRun local = box.Run({"/url", page, "/out", box.Path("local.png"), "/bwidth", "1280"}, 120s);
    ASSERT_EQ(local.exitCode, 1) << local.output;
    // Both forms of address: the discovery address and the browser's own WebSocket URL.
    for (const std::string& endpoint : {browser.HttpEndpoint(), browser.WebSocketUrl()}) {
      SCOPED_TRACE(endpoint);
      const CmdRun remote =
          box.Run({"/url", page, "/out", box.Path("remote.png"), "/bwidth", "1280", "/browser", endpoint}, 120s);
      ASSERT_EQ(remote.exitCode, 1) << remote.output;
      EXPECT_NE(remote.output.find("Remote browsers: [" + endpoint + "]"), std::string::npos) << remote.output;
      EXPECT_TRUE(IsWholePng(box.ReadFile("remote.png")));
      EXPECT_EQ(box.ReadFile("remote.png"), box.ReadFile("local.png"));
    }
  }

  // Credentials are answered and the request filter blocks what it blocks, as with a browser here.
  const CmdRun secret = box.Run({"/url", server.Url("/secret"), "/out", box.Path("secret.png"), "/username", "u",
                                 "/password", "p", "/browser", browser.HttpEndpoint()},
                                120s);
  EXPECT_EQ(secret.exitCode, 1) << secret.output;
  EXPECT_TRUE(IsWholePng(box.ReadFile("secret.png")));
  const CmdRun refused =
      box.Run({"/url", server.Url("/secret"), "/out", box.Path("refused.png"), "/browser", browser.HttpEndpoint()},
              120s);
  EXPECT_NE(refused.output.find("401"), std::string::npos) << refused.output;
  EXPECT_FALSE(box.Exists("refused.png"));
}

TEST(VellocCmdRemoteBrowser, ReachesABrowserBehindTlsOnlyWhenItsCertificateIsTrusted) {
  TestServer server;
  CmdSandbox box;
  RemoteBrowser browser(box.Path("profile"));
  TlsFront front(box.Path(""), browser.Port());
  const std::string endpoint = "wss://127.0.0.1:" + std::to_string(front.Port()) + browser.SocketPath();
  const CmdRun local = box.Run({"/url", server.Url("/example.html"), "/out", box.Path("local.png")}, 120s);
  ASSERT_EQ(local.exitCode, 1) << local.output;

  const CmdRun trusted = box.Run({"/url", server.Url("/example.html"), "/out", box.Path("tls.png"), "/browser", endpoint},
                                 120s, nullptr, {"SSL_CERT_FILE=" + front.Certificate()});
  ASSERT_EQ(trusted.exitCode, 1) << trusted.output;
  EXPECT_EQ(box.ReadFile("tls.png"), box.ReadFile("local.png"));

  // Without the certificate trusted nothing is sent to the browser: the job fails and says why.
  const CmdRun untrusted =
      box.Run({"/url", server.Url("/example.html"), "/out", box.Path("untrusted.png"), "/browser", endpoint}, 120s);
  EXPECT_FALSE(untrusted.timedOut);
  EXPECT_NE(untrusted.exitCode, 1) << untrusted.output;
  EXPECT_NE(untrusted.output.find("certificate verify failed"), std::string::npos) << untrusted.output;
  EXPECT_FALSE(box.Exists("untrusted.png"));
}

TEST(VellocCmdRemoteBrowser, RefusesAddressesItCannotUseBeforeAnyJob) {
  TestServer server;
  CmdSandbox box;
  const struct {
    std::string list;
    std::string error;
  } cases[] = {
      {"127.0.0.1:9222", "Error: Invalid browser address, use http://host:port, ws:// or wss:// [127.0.0.1:9222]"},
      {"http://", "Error: Invalid browser address"},
      {",", "Error: No browser address [,]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const CmdRun run = box.Run({"/url", server.Url("/example.html"), "/out", box.Path("x.png"), "/browser", c.list}, 60s);
    EXPECT_EQ(run.exitCode, velloc::cmd::kExitCodeUsageError) << run.output;
    EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
    EXPECT_TRUE(server.Requests().empty());
  }
  // A well-formed address with no browser behind it fails the job, clearly, and does not hang.
  const CmdRun nobody =
      box.Run({"/url", server.Url("/example.html"), "/out", box.Path("x.png"), "/browser", "http://127.0.0.1:1"}, 60s);
  EXPECT_FALSE(nobody.timedOut);
  EXPECT_NE(nobody.output.find("cannot be reached"), std::string::npos) << nobody.output;
  EXPECT_FALSE(box.Exists("x.png"));
}

TEST(VellocCmdRemoteBrowser, ALostBrowserFailsItsJobsAndTheOtherTakesTheRest) {
  TestServer server;
  std::atomic<int> started{0};
  server.Route("/slow", [&](const TestRequest&, TestResponse& response) {
    ++started;
    response.Delay(1500ms);
    response.SetBody("<html><body><p>slow page</p></body></html>", "text/html");
  });
  CmdSandbox box;
  RemoteBrowser first(box.Path("profile-1"));
  RemoteBrowser second(box.Path("profile-2"));
  constexpr int kJobs = 16;
  std::string batch;
  for (int k = 0; k < kJobs; ++k) batch += server.Url("/slow?job=" + std::to_string(k)) + "\n";
  box.WriteFile("batch.txt", batch);

  // Four jobs at once over two browsers: once they have all asked for their pages, the first browser
  // goes away with its two.
  bool killed = false;
  const CmdRun run = box.Run(
      {"/in", box.Path("batch.txt"), "/threads", "4", "/csv", box.Path("result.csv"), "/out", box.Path("%m.png"),
       "/browser", first.HttpEndpoint() + "," + second.HttpEndpoint()},
      240s, [&] {
        if (!killed && started >= 4) {
          first.Kill();
          killed = true;
        }
        return false;
      });
  ASSERT_FALSE(run.timedOut) << run.output;
  ASSERT_TRUE(killed);

  const auto lines = CsvLines(box.ReadFile("result.csv"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kJobs)) << box.ReadFile("result.csv");
  // Fields: the URL, the image's name, the error text, then the rest.
  int lost = 0, captured = 0;
  for (const auto& fields : lines) {
    ASSERT_GE(fields.size(), 3u);
    if (fields[2].find(kLostText) != std::string::npos) ++lost;
    if (fields[2].empty() && IsWholePng(box.ReadFile(fields[1].substr(fields[1].rfind('/') + 1)))) ++captured;
  }
  // The jobs the lost browser held fail with its text: its two of the four running then, never a
  // later one; every other job is captured.
  EXPECT_EQ(lost, 2) << run.output;
  EXPECT_EQ(captured, kJobs - lost) << run.output;
  EXPECT_NE(run.output.find(kLostText), std::string::npos) << run.output;
}

}  // namespace
}  // namespace velloc::test
