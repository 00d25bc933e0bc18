// talvo-sms probe reads the settings as every sub-command does: the
// settings file, TALVO_SMPP_OPTIONS and --set, each later one winning; TLS
// (tls=1 and its options) among them, with certificates this test makes (the
// openssl command), and what a bind and a submission take from them.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/peer_process.h"

namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// A folder of the test's own: a throwaway CA, a server certificate it signed
// for 127.0.0.1 and localhost, a self-signed one nobody trusts, and the
// settings file.
class ProbeSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(dir());
    std::ofstream(dir() / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    openssl("req -x509 " + key +
            " -keyout ca.key -out ca.pem -days 2 -subj /CN=Talvo-Probe-CA"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
    openssl("req " + key + " -keyout server.key -out server.csr -subj /CN=localhost");
    openssl(
        "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
        "-days 2 -extfile server.ext");
    openssl("req -x509 " + key +
            " -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
            " -addext subjectAltName=IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir(), ignored);
  }
  static fs::path dir() {
    return fs::temp_directory_path() / ("talvo-probe-settings-" + std::to_string(::getpid()));
  }
  static std::string path(const std::string& name) { return (dir() / name).string(); }
  static void openssl(const std::string& args) {
    const std::string line = "cd '" + dir().string() + "' && openssl " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << args;
  }

  // The simulator, over TLS with the certificate named ("" for plain TCP).
  static std::vector<std::string> simulator(const std::string& served,
                                            std::vector<std::string> more = {}) {
    std::vector<std::string> argv{TALVO_SIM_PATH, "--listen",      "127.0.0.1:0", "--deliver-ms",
                                  "20",           "--max-seconds", "120"};
    if (!served.empty()) {
      argv.insert(argv.end(),
                  {"--tls-cert", path(served + ".pem"), "--tls-key", path(served + ".key")});
    }
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  // The settings file: the engine, the account, and these transport lines.
  void writeSettings(const PeerProcess& sim, const std::string& transport) {
    std::ofstream(dir() / "talvo.conf")
        << "ServerIP = 127.0.0.1\nServerPort = " << sim.Port()
        << "\nUserName = admin\nUserPassword = tkw586\n[transport]\n"
        << transport;
    fs::permissions(dir() / "talvo.conf", fs::perms::owner_read | fs::perms::owner_write);
  }

  struct Ran {
    int Code = -1;
    std::string Out, Err;
  };
  // probe with these options, reading the settings file and nothing else.
  Ran probe(std::vector<std::string> options) {
    std::vector<std::string> args{TALVO_CLI_PATH, "probe",      "--to",
                                  "+10000000000", "--messages", "8"};
    args.insert(args.end(), options.begin(), options.end());
    // Named before the fork: the folder's name holds this process's id.
    const std::string settings = path("talvo.conf"), outPath = path("out"), errPath = path("err");
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TALVO_CONFIG", settings.c_str(), 1);
      unsetenv("TALVO_SMPP_OPTIONS");
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(outPath),
            slurp(errPath)};
  }
};

TEST_F(ProbeSettings, TlsComesFromTheFileOrFromSetAndSetWins) {
  const std::string trusted = "tls = 1\ntls_ca_file = " + path("ca.pem") + "\n";
  // clang-format off
  const struct {
    const char* why;
    const char* served;  // "": plain TCP
    std::string file;
    std::vector<std::string> set;
    int code;
    std::string said;  // on standard output, or on standard error when it failed
  } rows[] = {
      {"from the file", "server", trusted, {}, 0, "bind = trx\n"},
      {"from --set", "server", "", {"--set", "tls=1", "--set", "tls_ca_file=" + path("ca.pem")}, 0,
       "bind = trx\n"},
      {"a name the certificate lacks, from the file", "server", trusted + "tls_server_name = smsc.example\n", {}, 4,
       "TLS: certificate verify failed: hostname mismatch"},
      {"--set wins over the file", "server", trusted + "tls_server_name = smsc.example\n",
       {"--set", "tls_server_name=localhost"}, 0, "bind = trx\n"},
      {"a certificate nobody signed", "self", trusted, {}, 4,
       "TLS: certificate verify failed: self-signed certificate"},
      {"a plain port", "", trusted, {}, 4, "TLS: the message engine did not answer in TLS"},
      {"a plain port, plain TCP", "", "", {}, 0, "bind = trx\n"},
      {"a value out of range", "server", trusted, {"--set", "tls=2"}, 2, "tls"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    PeerProcess sim(simulator(row.served));
    writeSettings(sim, row.file);
    const Ran ran = probe(row.set);
    EXPECT_EQ(ran.Code, row.code) << ran.Out << ran.Err;
    EXPECT_THAT(row.code == 0 ? ran.Out : ran.Err, HasSubstr(row.said)) << ran.Out << ran.Err;
    if (row.code == 0) {
      EXPECT_THAT(ran.Out, HasSubstr(*row.served ? "over TLS as admin"
                                                 : std::to_string(sim.Port()) + " as admin"));
    }
  }
}

TEST_F(ProbeSettings, VerificationOffMustBeAskedForAndIsSaid) {
  PeerProcess sim(simulator("self"));
  writeSettings(sim, "tls = 1\n");
  const Ran ran = probe({"--set", "tls_verify=0"});
  EXPECT_EQ(ran.Code, 0) << ran.Out << ran.Err;
  EXPECT_THAT(ran.Err,
              HasSubstr("the TLS certificate of 127.0.0.1 is not verified (tls_verify=0)"));
}

// The bind carries the settings' system_type, and the messages their
// source address, as send's would.
TEST_F(ProbeSettings, TheBindAndTheMessagesTakeTheSettings) {
  PeerProcess sim(simulator("", {"--record", path("trace")}));
  writeSettings(sim, "system_type = VMA\n");
  const Ran ran = probe({"--set", "source_addr=TalvoProbe"});
  ASSERT_EQ(ran.Code, 0) << ran.Out << ran.Err;
  const std::string trace = slurp(path("trace"));
  EXPECT_THAT(trace, HasSubstr("system_type='VMA'"));
  EXPECT_THAT(trace, HasSubstr("source_addr='TalvoProbe'"));
  EXPECT_THAT(trace, ::testing::Not(HasSubstr("source_addr=''")));
}

}  // namespace
