// The engine's name is read from its certificate's subjectAltName alone, as
// current clients read it: a certificate that gives the name only as its
// common name is refused, and the reason says so.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/integration/peer_process.h"
#include "tests/integration/transport_client.h"

namespace {

using peer::PeerProcess;
using peer::TransportClient;
namespace fs = std::filesystem;

// A CA and two certificates it signed for localhost: one naming it in a
// subjectAltName, one in its common name alone.
class Certificates {
 public:
  // Both signed certificates get the same subject, CN=localhost, and the same CA, so the
  // subjectAltName is the only difference in what they name. The CA is made first because signing
  // reads ca.pem and ca.key.
  Certificates()
      : m_dir(fs::temp_directory_path() / ("talvo-tls-names-" + std::to_string(::getpid()))) {
    fs::create_directories(m_dir);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(m_dir / "san.ext") << "subjectAltName=DNS:localhost\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 " + key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=Talvo-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
    for (const std::string who : {"san", "cn"}) {
      run("openssl req " + key + " -keyout " + who + ".key -out " + who +
          ".csr -subj /CN=localhost");
      // For san the command ends in -extfile san.ext; for cn nothing is added, and that
      // certificate has no subjectAltName.
      run("openssl x509 -req -in " + who + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " +
          who + ".pem -days 2" + (who == "san" ? " -extfile san.ext" : ""));
    }
  }
  ~Certificates() {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  std::string operator()(const std::string& name) const { return (m_dir / name).string(); }

 private:
  void run(const std::string& command) {
    // The cd lets the commands use bare file names, and the quotes keep a folder with spaces in
    // one piece.
    const std::string line = "cd '" + m_dir.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  fs::path m_dir;
};

// Each row serves one certificate from a simulator of its own and connects with the same client
// options, so a different outcome comes from the certificate.
TEST(TlsNames, TheNameIsReadFromTheSubjectAltNameAlone) {
  const Certificates certificates;
  const struct {
    const char* why;
    const char* served;
    const char* reason;  // empty: it connects
  } rows[] = {
      {"named in the subjectAltName", "san", ""},
      {"named only as the common name", "cn",
       "TLS: certificate verify failed: hostname mismatch (the certificate names it only as its "
       "common name; names are read from its subjectAltName alone)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string served(row.served);
    PeerProcess sim({TALVO_SIM_PATH, "--listen", "127.0.0.1:0", "--max-seconds", "120",
                     "--tls-cert", certificates(served + ".pem"), "--tls-key",
                     certificates(served + ".key")});
    // san.ext lists localhost but no IP address, so the name to check is given as localhost.
    TransportClient client("tls=1;tls_server_name=localhost;reconnect_min_ms=60000;tls_ca_file=" +
                           certificates("ca.pem"));
    client.Login(sim.Port());
    client.Connect();
    // States on the way to a result are passed over; the wait ends when the latest one is online
    // or offline.
    ASSERT_TRUE(client.WaitUntil([&] {
      const auto states = client.OfType("connectionState");
      return !states.empty() && (states.back().Data == "online" || states.back().Data == "offline");
    }));
    const bool online = client.OfType("connectionState").back().Data == "online";
    if (*row.reason) {
      EXPECT_FALSE(online);
      // Stops here when no error event came, as the next line reads the first one.
      ASSERT_GT(client.Count("unknownError"), 0u);
      EXPECT_EQ(client.OfType("unknownError")[0].Data, row.reason);
    } else {
      EXPECT_TRUE(online) << (client.Count("unknownError") ? client.OfType("unknownError")[0].Data
                                                           : "");
    }
  }
}

}  // namespace
