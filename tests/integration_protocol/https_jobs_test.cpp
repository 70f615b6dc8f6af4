// HTTPS pages whose certificates a browser would refuse: a self-signed one and an expired one,
// made at test time with openssl and served on 127.0.0.1 by openssl's own small web server. The
// problem is logged and ignored, and the page is captured. (The library is started for the whole
// program by the environment of protocol_jobs_test.cpp.)
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "../integration_engine/engine_job_harness.h"
#include "loopback_port.h"

using namespace engine_test;

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// openssl s_server -WWW over one certificate, serving the files of its folder.
class TlsServer {
 public:
  TlsServer(const std::string& folder, const std::string& certificate, const std::string& key) {
    port_ = velloc::test::FreeLoopbackPort();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(), "-cert",
             certificate.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !velloc::test::LoopbackAccepts(port_); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TlsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class HttpsJobs : public ::testing::Test {
 protected:
  // The page and both certificates: a self-signed one, and one of a test authority that expired
  // in 2020.
  static void SetUpTestSuite() {
    const std::string& d = folder_.Path("");
    std::ofstream(d + "page.html") << "<!DOCTYPE html><html><head><title>Secure page</title></head>"
                                      "<body style='margin:0'><div style='height:300px;background:#c33'></div>"
                                      "</body></html>";
    std::ofstream(d + "ca.cnf") << "[ca]\ndefault_ca=test\n[test]\ndir=" << d
                                << "\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\nserial=$dir/serial\n"
                                   "default_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n";
    std::ofstream(d + "index.txt");
    std::ofstream(d + "serial") << "01\n";
    const std::string in = "cd " + d + " && ";
    made_ = Shell(in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 30 "
                       "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1") &&
            Shell(in + "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=TestCA") &&
            Shell(in + "openssl req -newkey rsa:2048 -nodes -keyout old.key -out old.csr -subj /CN=127.0.0.1") &&
            Shell(in + "openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in old.csr -out old.pem "
                       "-startdate 20200101000000Z -enddate 20200201000000Z -notext");
  }
  static std::string Log() {
    std::ifstream in("/tmp/velloc-engine-jobs-" + std::to_string(getpid()) + ".log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static OutputFolder folder_;
  static bool made_;
  OutputFolder output;
};

OutputFolder HttpsJobs::folder_;
bool HttpsJobs::made_ = false;


TEST_F(HttpsJobs, CertificateProblemsAreLoggedAndThePageCaptured) {
  ASSERT_TRUE(made_) << "openssl could not make the certificates";
  for (const char* name : {"self", "old"}) {
    SCOPED_TRACE(name);
    TlsServer server(folder_.Path(""), std::string(name) + ".pem", std::string(name) + ".key");
    const size_t logBefore = Log().size();
    Job job;
    const std::string file = std::string(name) + ".png";
    job.SetOutput(output.Path(file));
    ASSERT_TRUE(job.Open(server.Url("/page.html"))) << job.StatusDump();
    EXPECT_EQ(job.Title(), "Secure page");
    EXPECT_TRUE(output.Has(file));
    // The browser names the gravest problem only: both certificates come from an unknown authority.
    EXPECT_NE(Log().find("Client http security problem [Invalid certificate authority / 12045]", logBefore),
              std::string::npos);
  }
}

}  // namespace
