/*
 * Makes one set of TLS files for a whole test process by running openssl in a temporary folder
 * named after the process id. The first call of certificates() builds the set, later calls share
 * it, and its destructor removes the folder at normal exit. Tests ask for a file by its name and
 * get the full path back.
 */
#pragma once

// Certificates a test makes with the openssl command, for SMPP over TLS.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace peer {

// A throwaway CA, a server certificate it signed for 127.0.0.1 and
// localhost, a self-signed one nobody trusts, and a client certificate.
class Certificates {
 public:
  Certificates()
      : m_dir(std::filesystem::temp_directory_path() /
              ("talvo-tls-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_dir);
    std::ofstream(m_dir / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The CA comes first, since signing the server and client requests reads ca.pem and ca.key.
    run("openssl req -x509 " + key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=Talvo-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
    for (const char* who : {"server", "client"}) {
      const std::string w(who);
      run("openssl req " + key + " -keyout " + w + ".key -out " + w +
          ".csr -subj /CN=" + (w == "server" ? "localhost" : "talvo-client"));
      run("openssl x509 -req -in " + w + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + w +
          ".pem -days 2" + (w == "server" ? " -extfile server.ext" : ""));
    }
    // Carries the right address, so a client that refuses it does so for lack of trust, not for a
    // wrong name.
    run("openssl req -x509 " + key +
        " -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=IP:127.0.0.1");
  }
  ~Certificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  std::string operator()(const std::string& name) const { return (m_dir / name).string(); }

 private:
  void run(const std::string& command) {
    const std::string line = "cd '" + m_dir.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  std::filesystem::path m_dir;
};

inline const Certificates& certificates() {
  static const Certificates made;
  return made;
}

}  // namespace peer
