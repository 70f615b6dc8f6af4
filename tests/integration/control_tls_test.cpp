// Certificate problems of an https page go to the container's IHttpSecurity: its S_OK lets the page
// load, and without an answer the load fails with the certificate's navigation error. The server is a
// small TLS server on 127.0.0.1 with a self-signed certificate made for the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "control_harness.h"

using namespace velloc;
using namespace velloc::test;

namespace {

const char kServer[] = R"PY(
import http.server, ssl, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'<html><head><title>Secure</title></head><body>tls</body></html>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Page)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class TlsServer {
 public:
  TlsServer() {
    dir_ = std::filesystem::temp_directory_path() / ("velloc-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string cert = dir_ / "cert.pem", key = dir_ / "key.pem", script = dir_ / "server.py";
    std::ofstream(script) << kServer;
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int Port() const { return port_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(ControlTls, CertificateProblemsAreTheContainersToAnswer) {
  TlsServer server;
  if (server.Port() == 0) GTEST_SKIP() << "openssl or python3 missing";
  // First, since the browser remembers a certificate it was told to accept.
  {
    // Nobody answers: the load fails with the certificate error.
    ControlHarness h;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(server.Url()), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return h.events.Count(DISPID_NAVIGATEERROR) > 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(h.events.Find(DISPID_NAVIGATEERROR)->number, static_cast<LONG>(INET_E_INVALID_CERTIFICATE));
  }
  {
    // The container ignores the problem: the page loads.
    ControlHarness h;
    h.site.offerSecurity = true;
    h.site.securityAnswer = S_OK;
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.Navigate(server.Url()), S_OK);
    ASSERT_TRUE(h.WaitComplete());
    EXPECT_EQ(h.events.Count(DISPID_NAVIGATEERROR), 0);
    std::lock_guard<std::mutex> hold(h.site.securityMutex);
    ASSERT_FALSE(h.site.securityProblems.empty());
    EXPECT_EQ(h.site.securityProblems[0], static_cast<DWORD>(ERROR_INTERNET_INVALID_CA));
  }
}
