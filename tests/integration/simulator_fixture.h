#pragma once

// A simulator process on a free loopback port, and a transport client bound
// to it: what the simulator's tests start from.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/unEnvelope.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/transport_client.h"

namespace sim_fixture {

// Receipts come fast, and the simulator ends itself if a test is killed.
inline std::vector<std::string> Simulator(std::vector<std::string> options = {}) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen", "127.0.0.1:0",   "--deliver-ms", "20",
                                "--enroute-ms", "5",        "--max-seconds", "300"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

inline talvo::TEnvelope EnvelopeOf(const peer::Notification& n) {
  talvo::TEnvelope e("");
  e.LoadFromXml(n.Data);
  return e;
}

struct Online {
  explicit Online(std::vector<std::string> simOptions = {}, const std::string& options = "")
      : sim(Simulator(std::move(simOptions))), client(options) {
    client.Login(sim.Port());
    client.Connect();
    EXPECT_TRUE(client.WaitFor("connectionState", "online"));
  }
  peer::PeerProcess sim;
  peer::TransportClient client;
};

// The simulator's last count of key once it has counted every submission.
// It counts once a second (with --stats), and its lines do not wake the
// client's thread, so this looks every little while.
inline std::string FinalStat(peer::PeerProcess& sim, peer::TransportClient& client,
                             const std::string& key, int submits) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto stats = sim.Events("stats");
    if (!stats.empty() && stats.back()["submits"] == std::to_string(submits)) {
      return stats.back()[key];
    }
    client.WaitUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the simulator never counted " << submits << " submissions";
  return "";
}

}  // namespace sim_fixture
