// End-to-end benchmark: TTalvoSMSServer::SendSMS -> talvoclient -> smsc-sim
// and back, measured in one run beside the third-party node `smpp` client
// driving the same simulator.
//
//   throughput  N messages until every one is accepted and delivered
//   latency     at a fixed offered rate: SendSMS call time, submit->accepted,
//               submit->delivered less the simulator's delay (p50/p99/p99.9)
//   over TLS    the largest window again with SMPP over TLS, as a share of plain
//   cost        CPU time per message; resident memory per message with
//               M messages awaiting receipts
//   programs    P programs of one account sharing the Redis store, each a
//               process of its own: on one Redis beside a Redis Cluster of
//               three masters
//
// Every message must be accounted for, or the run fails. Prints a table and
// writes it as JSON.

#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/loopback_echo.h"
#include "bench/pinning.h"
#include "component/TalvoSMSServer.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/redis_cluster.h"
#include "tests/integration/redis_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the client (this process's threads, or the node client) and the
// engine side (the simulator, the echo) run; any core unless given.
struct Pins {
  bench::CpuList Client, Engine;
};

struct Config {
  std::size_t Messages = 200'000;
  // Windows of 100 and more run this many: long enough (about two seconds
  // at this machine's rate) that their runs spread by less than a tenth.
  std::size_t LargeWindowMessages = 1'000'000;
  std::size_t SingleMessages = 20'000;  // one at a time: the window-1 rows; 0: none
  Pins Main;                            // every row but the file store's
  // The file store beside memory, each with the client on two cores and the
  // engine on two others: a store's writer thread competes with the client
  // for the client's cores, as on a user's machine, not for idle ones.
  Pins StorePins{bench::FirstCores(2), bench::FirstCores(2, 2)};

  std::size_t MessagesAt(std::size_t window) const {
    return window >= 100 ? LargeWindowMessages : Messages;
  }
  std::vector<std::size_t> Windows{10, 100};
  std::size_t Rate = 20'000;
  double LatencySeconds = 3.0;
  std::size_t MemoryMessages = 1'000'000;
  std::string Json = "bench/results/e2e.json";
  bool Peer = true;
  bool Tls = true;                 // the largest window again over TLS
  bool Pair = true;                // the largest window again with a transmitter and a receiver
  bool Store = true;               // the largest window again with the file receipt store
  std::size_t PacedRate = 50'000;  // the largest window again at this max_rate; 0: not
  std::size_t Repeat = 3;          // runs of each throughput figure: median and spread
  bool Latency = true;             // the latency rows and the memory figure
  std::size_t Programs = 4;        // of one account on the Redis store; 0: not
  // The sessions rows: one bind, then Sessions binds of the account, at the
  // largest window against an engine that caps each bind at BindRate.
  std::size_t BindRate = 20'000;  // 0: no sessions rows
  std::size_t Sessions = 4;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Of which the kernel's: system calls and the wake-ups between threads.
double kernelCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds another process (the simulator) has used so far: utime and
// stime from /proc/PID/stat, after the command name in parentheses.
double cpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident and peak resident memory of this process, in bytes.
std::pair<std::size_t, std::size_t> memory() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t rss = 0, hwm = 0, kb;
  std::string unit;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kb >> unit) rss = kb * 1024;
    if (key == "VmHWM:" && status >> kb >> unit) hwm = kb * 1024;
  }
  return {rss, hwm};
}

std::vector<std::string> simulator(const std::string& deliverMs) {
  return {TALVO_SIM_PATH, "--listen", "127.0.0.1:0",   "--deliver-ms", deliverMs,
          "--enroute-ms", "0",        "--max-seconds", "3600"};
}

// A certificate for 127.0.0.1 from a throwaway CA, made with the openssl
// command for the run over TLS, and removed after it.
struct TlsFiles {
  TlsFiles() {
    char pattern[] = "/tmp/talvo-bench-tls-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for certificates");
    Dir = pattern;
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands =
        "cd " + Dir + " && echo subjectAltName=IP:127.0.0.1 > ext && openssl req -x509" + key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca"
        " -addext basicConstraints=critical,CA:TRUE && openssl req" +
        key +
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1 && openssl x509 -req -in"
        " server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext";
    if (std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("openssl could not make the certificates");
    }
  }
  ~TlsFiles() { std::system(("rm -rf " + Dir).c_str()); }
  std::vector<std::string> SimulatorOptions() const {
    return {"--tls-cert", Dir + "/server.pem", "--tls-key", Dir + "/server.key"};
  }
  std::string ClientOptions() const { return ";tls=1;tls_ca_file=" + Dir + "/ca.pem"; }
  std::string Dir;
};

// A component bound to a simulator, counting its events.
class Client {
 public:
  Client(int port, std::size_t window, const std::string& more = "") {
    const std::string options = "intermediate_receipts=0;window=" + std::to_string(window) +
                                ";receipt_capacity=4000000;receipt_store=memory" + more;
    setenv("TALVO_SMPP_OPTIONS", options.c_str(), 1);
    m_server = std::make_unique<talvo::TTalvoSMSServer>(nullptr);
    m_server->SetServerPort(port);
    m_server->OnServerConnected = [this] { m_online = true; };
    m_server->OnSMSAccepted = [this](const std::string& id) {
      ++Accepted;
      LastAccepted = Clock::now();
      if (OnAccepted) OnAccepted(id);
    };
    m_server->OnSMSDelivered = [this](const std::string& id) {
      ++Delivered;
      LastDelivered = Clock::now();
      if (OnDelivered) OnDelivered(id);
    };
    m_server->OnSMSRejected = [this](const std::string&) { ++Rejected; };
    m_server->OnError = [this](std::int32_t code, const std::string& text) {
      if (++Errors <= 5) std::cerr << "error " << code << ": " << text << "\n";
    };
    m_server->SetActive(true);
    if (!winapi::ProcessMessagesUntil([this] { return m_online; }, std::chrono::seconds(20))) {
      throw std::runtime_error("could not connect to the simulator");
    }
  }
  ~Client() {
    m_server->SetActive(false);
    winapi::ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(100));
  }

  std::string Send() { return m_server->SendSMS(u"+4917012345678", u"Your code is 482913"); }

  bool WaitFor(const std::size_t& counter, std::size_t target, std::chrono::seconds limit) {
    return winapi::ProcessMessagesUntil([&] { return counter >= target || Rejected > 0; }, limit) &&
           Rejected == 0;
  }

  std::size_t Accepted = 0, Delivered = 0, Rejected = 0, Errors = 0;
  Clock::time_point LastAccepted, LastDelivered;
  std::function<void(const std::string&)> OnAccepted, OnDelivered;

 private:
  std::unique_ptr<talvo::TTalvoSMSServer> m_server;
  bool m_online = false;
};

// The octets of the submit_sm each Send makes ("Your code is 482913" to
// +4917012345678): the size the closed-loop echo sends, to be its floor.
constexpr std::size_t kSubmitOctets = 76;

struct Throughput {
  std::size_t Window = 0;
  bool Tls = false;
  std::string Options;  // client options beyond the usual
  double AcceptedPerSecond = 0, DeliveredPerSecond = 0, CpuMicrosPerMessage = 0;
  double KernelCpuMicrosPerMessage = 0;  // of CpuMicrosPerMessage
  // The simulator's CPU per message, and its share of one core over the run.
  double SimCpuMicrosPerMessage = 0, SimCoreShare = 0;
  double PeerAcceptedPerSecond = 0, PeerDeliveredPerSecond = 0, PeerCpuMicrosPerMessage = 0;
  // Over repeated runs (the figures above are then their medians).
  std::vector<double> DeliveredRuns;
  // A bare echo's closed-loop rate at the same window and message size:
  // the floor our rate is a share of (median of as many runs).
  double EchoPerSecond = 0;
};

// What one throughput row runs: how many messages, over what, where.
struct Run {
  std::size_t Window;
  std::size_t Messages;
  const TlsFiles* Tls = nullptr;
  std::string Options;  // client options beyond the usual
  Pins Where;
  bool Peer = true;                          // the node client beside it, where it can do the same
  std::vector<std::string> SimOptions = {};  // the simulator's beyond the usual
};

// The node client's figures at run.Window, against a simulator of its own.
void peerThroughput(const Run& run, Throughput& result) {
  peer::PeerProcess sim(bench::PinnedCommand(run.Where.Engine, simulator("0")));
  peer::PeerProcess node(bench::PinnedCommand(
      run.Where.Client,
      {"node", std::string(TALVO_BENCH_DIR) + "/peer_bench.js", std::to_string(sim.Port()),
       std::to_string(run.Messages), std::to_string(run.Window)}));
  const auto done = node.WaitFor("result", 1, std::chrono::seconds(900));
  if (done.empty()) throw std::runtime_error("the node client did not finish");
  const auto& r = done.front();
  if (std::stoul(r["accepted"]) != run.Messages || std::stoul(r["delivered"]) != run.Messages) {
    throw std::runtime_error("the node client lost messages: " + r.Line);
  }
  result.PeerAcceptedPerSecond = run.Messages / std::stod(r["accepted_s"]);
  result.PeerDeliveredPerSecond = run.Messages / std::stod(r["delivered_s"]);
  result.PeerCpuMicrosPerMessage = std::stod(r["cpu_us"]) / run.Messages;
}

Throughput throughput(const Run& run, bool withPeer) {
  Throughput result;
  result.Window = run.Window;
  result.Tls = run.Tls != nullptr;
  result.Options = run.Options;
  {
    auto argv = simulator("0");
    if (run.Tls) {
      const auto more = run.Tls->SimulatorOptions();
      argv.insert(argv.end(), more.begin(), more.end());
    }
    argv.insert(argv.end(), run.SimOptions.begin(), run.SimOptions.end());
    peer::PeerProcess sim(bench::PinnedCommand(run.Where.Engine, argv));
    // The client's threads (the I/O thread, a store's writer) start pinned
    // with this one.
    const bench::PinnedThread pinned(run.Where.Client);
    Client client(sim.Port(), run.Window, (run.Tls ? run.Tls->ClientOptions() : "") + run.Options);
    const double cpu0 = cpuSeconds();
    const double kernel0 = kernelCpuSeconds();
    const double simCpu0 = cpuSecondsOf(sim.Pid());
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < run.Messages; ++i) {
      client.Send();
      if (i % 1024 == 1023) winapi::ProcessMessages();  // keep the answers flowing
    }
    if (!client.WaitFor(client.Delivered, run.Messages, std::chrono::seconds(600)) ||
        client.Accepted != run.Messages) {
      throw std::runtime_error("throughput: " + std::to_string(client.Accepted) + " accepted, " +
                               std::to_string(client.Delivered) + " delivered of " +
                               std::to_string(run.Messages));
    }
    const double n = static_cast<double>(run.Messages);
    result.AcceptedPerSecond = n / seconds(client.LastAccepted - t0);
    result.DeliveredPerSecond = n / seconds(client.LastDelivered - t0);
    result.CpuMicrosPerMessage = (cpuSeconds() - cpu0) * 1e6 / n;
    result.KernelCpuMicrosPerMessage = (kernelCpuSeconds() - kernel0) * 1e6 / n;
    const double simCpu = cpuSecondsOf(sim.Pid()) - simCpu0;
    result.SimCpuMicrosPerMessage = simCpu * 1e6 / n;
    result.SimCoreShare = simCpu / seconds(client.LastDelivered - t0);
  }
  if (withPeer) peerThroughput(run, result);
  return result;
}

// One bind beside sessions=N of one account against an engine that caps
// each bind's rate, as providers do: what several sessions buy.
struct SessionsRows {
  Throughput OneBind, Several;
};

SessionsRows sessionsRows(const Config& config, std::size_t window) {
  Run run{window,
          config.Messages,
          nullptr,
          "",
          config.Main,
          false,
          {"--max-rate-per-bind", std::to_string(config.BindRate), "--max-sessions",
           std::to_string(config.Sessions)}};
  SessionsRows rows;
  rows.OneBind = throughput(run, false);
  run.Options = ";sessions=" + std::to_string(config.Sessions);
  rows.Several = throughput(run, false);
  return rows;
}

void printSessions(const Config& config, const SessionsRows& r) {
  std::printf("%4zu 1 bind %12.0f %14.0f %14s %14s %8s %10.2f   (each bind capped at %zu/s)\n",
              r.OneBind.Window, r.OneBind.AcceptedPerSecond, r.OneBind.DeliveredPerSecond, "-", "-",
              "-", r.OneBind.CpuMicrosPerMessage, config.BindRate);
  std::printf("%4zu %zu sess %12.0f %14.0f %14s %14s %8s %10.2f   (sessions=%zu: %.1fx)\n",
              r.Several.Window, config.Sessions, r.Several.AcceptedPerSecond,
              r.Several.DeliveredPerSecond, "-", "-", "-", r.Several.CpuMicrosPerMessage,
              config.Sessions, r.Several.DeliveredPerSecond / r.OneBind.DeliveredPerSecond);
}

std::string sessionsJson(const Config& config, const SessionsRows& r) {
  auto row = [](const Throughput& t) {
    std::ostringstream o;
    o << "{\"accepted_per_s\": " << t.AcceptedPerSecond
      << ", \"delivered_per_s\": " << t.DeliveredPerSecond
      << ", \"cpu_us_per_message\": " << t.CpuMicrosPerMessage << "}";
    return o.str();
  };
  std::ostringstream o;
  o << "  \"sessions\": {\"window\": " << r.OneBind.Window << ", \"bind_rate\": " << config.BindRate
    << ", \"sessions\": " << config.Sessions << ", \"one_bind\": " << row(r.OneBind)
    << ", \"several\": " << row(r.Several)
    << ", \"ratio\": " << r.Several.DeliveredPerSecond / r.OneBind.DeliveredPerSecond << "},\n";
  return o.str();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The same figure config.Repeat times: the medians, and every run's delivered
// rate for the spread. The peer, much slower, runs once, in the first (at
// most config.Messages of it: its rate is as true over fewer).
Throughput repeated(const Config& config, Run run) {
  std::vector<Throughput> runs;
  const bool peer = config.Peer && run.Peer && !run.Tls && run.Options.empty();
  for (std::size_t i = 0; i < std::max<std::size_t>(1, config.Repeat); ++i) {
    runs.push_back(throughput(run, false));
  }
  Throughput result = runs.front();
  if (peer) {
    Run shorter = run;
    shorter.Messages = std::min(run.Messages, config.Messages);
    peerThroughput(shorter, result);
  }
  std::vector<double> accepted, delivered, cpu, kernelCpu, simCpu, simShare;
  for (const auto& r : runs) {
    accepted.push_back(r.AcceptedPerSecond);
    delivered.push_back(r.DeliveredPerSecond);
    cpu.push_back(r.CpuMicrosPerMessage);
    kernelCpu.push_back(r.KernelCpuMicrosPerMessage);
    simCpu.push_back(r.SimCpuMicrosPerMessage);
    simShare.push_back(r.SimCoreShare);
  }
  result.SimCpuMicrosPerMessage = median(simCpu);
  result.SimCoreShare = median(simShare);
  result.AcceptedPerSecond = median(accepted);
  result.DeliveredPerSecond = median(delivered);
  result.CpuMicrosPerMessage = median(cpu);
  result.KernelCpuMicrosPerMessage = median(kernelCpu);
  result.DeliveredRuns = delivered;
  // The floor, measured beside the runs, as often, on the same cores.
  std::vector<double> echoes;
  const bench::PinnedThread pinned(run.Where.Client);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, config.Repeat); ++i) {
    echoes.push_back(
        bench::LoopbackEchoRate(run.Window, kSubmitOctets, run.Messages, run.Where.Engine));
  }
  result.EchoPerSecond = median(echoes);
  return result;
}

std::string spread(const Throughput& r) {
  if (r.DeliveredRuns.size() < 2) return "";
  const auto [low, high] = std::minmax_element(r.DeliveredRuns.begin(), r.DeliveredRuns.end());
  char text[64];
  std::snprintf(text, sizeof text, "  (%.0f-%.0f)", *low, *high);
  return text;
}

std::string runsJson(const Throughput& r) {
  std::ostringstream o;
  o << "\"delivered_runs\": [";
  for (std::size_t i = 0; i < r.DeliveredRuns.size(); ++i) {
    o << (i ? ", " : "") << r.DeliveredRuns[i];
  }
  o << "]";
  return o.str();
}

// What the figures were measured on, so that runs can be compared.
std::string machineJson() {
  std::ifstream loadavg("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  loadavg >> one >> five >> fifteen;
  std::ostringstream o;
  o << "{\"cores\": " << std::thread::hardware_concurrency() << ", \"load_average_at_start\": ["
    << one << ", " << five << ", " << fifteen << "]}";
  return o.str();
}

// Latencies in buckets a tenth of a decade wide: [upper bound in µs, count].
std::string histogramJson(const std::vector<double>& micros) {
  std::map<int, std::size_t> buckets;
  for (const double v : micros) {
    ++buckets[static_cast<int>(std::ceil(std::log10(std::max(v, 1.0)) * 10))];
  }
  std::ostringstream o;
  o << "[";
  bool first = true;
  for (const auto& [b, count] : buckets) {
    o << (first ? "" : ", ") << "[" << std::pow(10.0, b / 10.0) << ", " << count << "]";
    first = false;
  }
  o << "]";
  return o.str();
}

struct Percentiles {
  double P50, P99, P999;
};

Percentiles percentiles(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  return {at(0.50), at(0.99), at(0.999)};
}

struct Latency {
  std::size_t Rate, Messages;
  Percentiles Call, Accepted, Delivered;  // microseconds
  std::string AcceptedHistogram;          // JSON
};

// How the sender passes the time between sends.
enum class Between {
  // Handles what came, sleeps until the next send is due, handles what came
  // meanwhile: one wake-up a send.
  Sleeping,
  // Waits in its message loop, as a window does: each answer is handled
  // when it comes, at the cost of a wake-up of its own.
  WaitingInTheLoop,
};

Latency latency(const Config& config, Between between) {
  constexpr int kDeliverMs = 50;
  peer::PeerProcess sim(
      bench::PinnedCommand(config.Main.Engine, simulator(std::to_string(kDeliverMs))));
  const bench::PinnedThread pinned(config.Main.Client);
  Client client(sim.Port(), 100);
  const std::size_t total = static_cast<std::size_t>(config.Rate * config.LatencySeconds);
  std::unordered_map<std::string, Clock::time_point> sentAt;
  sentAt.reserve(total);
  std::vector<double> call, accepted, delivered;
  call.reserve(total);
  client.OnAccepted = [&](const std::string& id) {
    accepted.push_back(seconds(Clock::now() - sentAt.at(id)) * 1e6);
  };
  client.OnDelivered = [&](const std::string& id) {
    delivered.push_back(seconds(Clock::now() - sentAt.at(id)) * 1e6 - kDeliverMs * 1000.0);
  };
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < total; ++i) {
    const auto due = t0 + std::chrono::nanoseconds(static_cast<long long>(1e9 * i / config.Rate));
    // Never spinning on a core that the I/O thread and the simulator need.
    if (between == Between::Sleeping) {
      winapi::ProcessMessages();
      std::this_thread::sleep_until(due);
      winapi::ProcessMessages();
    } else {
      winapi::ProcessMessagesUntil([] { return false; }, due);
    }
    const auto before = Clock::now();
    const std::string id = client.Send();
    const auto after = Clock::now();
    sentAt[id] = before;
    call.push_back(seconds(after - before) * 1e6);
  }
  if (!client.WaitFor(client.Delivered, total, std::chrono::seconds(120))) {
    throw std::runtime_error("latency: not every message was delivered");
  }
  return {config.Rate,
          total,
          percentiles(call),
          percentiles(accepted),
          percentiles(delivered),
          histogramJson(accepted)};
}

// One of several programs of an account (e2e_bench --program PORT MESSAGES
// WINDOW OPTIONS): connects, says so, waits for a line on its input so
// that all start together, sends, and tells how long every message took to
// be delivered.
int program(char** argv) {
  const std::size_t messages = std::stoul(argv[3]);
  Client client(std::stoi(argv[2]), std::stoul(argv[4]), argv[5]);
  std::printf("listening port=%s\n", argv[2]);
  std::fflush(stdout);
  std::string go;
  std::getline(std::cin, go);
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < messages; ++i) {
    client.Send();
    if (i % 1024 == 1023) winapi::ProcessMessages();
  }
  const bool done = client.WaitFor(client.Delivered, messages, std::chrono::seconds(600)) &&
                    client.Accepted == messages;
  std::printf("result accepted=%zu delivered=%zu seconds=%.6f\n", client.Accepted, client.Delivered,
              seconds(client.LastDelivered - t0));
  std::fflush(stdout);
  return done ? 0 : 1;
}

struct Programs {
  std::size_t Count = 0;
  double DeliveredPerSecond = 0;
  double RedisCpuMicrosPerMessage = 0;  // all its servers'
  double SimCoreShare = 0;
};

// config.Programs programs of one account, config.Messages each, at the
// largest window, on the Redis store at url (its servers' PIDs, for their
// CPU): every message of theirs delivered over the time the slowest took.
Programs programs(const Config& config, const std::string& url, const std::vector<pid_t>& redis) {
  peer::PeerProcess sim(simulator("0"));
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    throw std::runtime_error("programs: this program's path is unknown");
  }
  std::vector<std::unique_ptr<peer::PeerProcess>> runs;
  for (std::size_t i = 0; i < config.Programs; ++i) {
    runs.push_back(std::make_unique<peer::PeerProcess>(std::vector<std::string>{
        self, "--program", std::to_string(sim.Port()), std::to_string(config.Messages),
        std::to_string(config.Windows.back()), ";receipt_store=" + url}));
  }
  auto redisCpu = [&] {
    double total = 0;
    for (const pid_t pid : redis) total += cpuSecondsOf(pid);
    return total;
  };
  const double cpu0 = redisCpu(), simCpu0 = cpuSecondsOf(sim.Pid());
  for (const auto& run : runs) run->Command("go");
  double slowest = 0;
  for (const auto& run : runs) {
    const auto done = run->WaitFor("result", 1, std::chrono::seconds(900));
    if (done.empty() || std::stoul(done.front()["delivered"]) != config.Messages) {
      throw std::runtime_error("programs: a program lost messages on " + url);
    }
    slowest = std::max(slowest, std::stod(done.front()["seconds"]));
  }
  const double total = static_cast<double>(config.Messages * config.Programs);
  return {config.Programs, total / slowest, 1e6 * (redisCpu() - cpu0) / total,
          (cpuSecondsOf(sim.Pid()) - simCpu0) / slowest};
}

// One message at a time, each sent once the last was accepted, as login
// codes go: our client, the node client and a bare echo of the same octets,
// each on the same cores. Submit -> accepted in microseconds, and the
// client's CPU a message (the echo's: its sending side's).
struct OneAtATime {
  std::size_t Messages = 0;
  Percentiles Ours{}, Peer{}, Floor{};
  Percentiles WakeUp{};  // one thread waking another, one way
  double OursCpu = 0, OursKernelCpu = 0, PeerCpu = 0, FloorCpu = 0, FloorKernelCpu = 0;
};

// The first few of each are left out: connections and caches warming up.
std::size_t warmUp(std::size_t messages) { return std::min<std::size_t>(200, messages / 10); }

void oursOneAtATime(const Config& config, OneAtATime& r) {
  const std::size_t warm = warmUp(config.SingleMessages);
  peer::PeerProcess sim(bench::PinnedCommand(config.Main.Engine, simulator("0")));
  const bench::PinnedThread pinned(config.Main.Client);
  Client client(sim.Port(), 1);
  std::vector<double> micros;
  micros.reserve(config.SingleMessages);
  double cpu0 = 0, kernel0 = 0;
  for (std::size_t i = 0; i < warm + config.SingleMessages; ++i) {
    if (i == warm) {
      cpu0 = cpuSeconds();
      kernel0 = kernelCpuSeconds();
    }
    const auto before = Clock::now();
    client.Send();
    // Waiting in the loop, as a program does between its messages.
    if (!client.WaitFor(client.Accepted, i + 1, std::chrono::seconds(20))) {
      throw std::runtime_error("one at a time: message " + std::to_string(i) + " not accepted");
    }
    if (i >= warm) micros.push_back(seconds(client.LastAccepted - before) * 1e6);
  }
  const double n = static_cast<double>(config.SingleMessages);
  r.OursCpu = (cpuSeconds() - cpu0) * 1e6 / n;
  r.OursKernelCpu = (kernelCpuSeconds() - kernel0) * 1e6 / n;
  r.Ours = percentiles(std::move(micros));
  if (!client.WaitFor(client.Delivered, warm + config.SingleMessages, std::chrono::seconds(60))) {
    throw std::runtime_error("one at a time: not every message was delivered");
  }
}

OneAtATime oneAtATime(const Config& config) {
  OneAtATime r;
  r.Messages = config.SingleMessages;
  oursOneAtATime(config, r);
  if (config.Peer) {
    peer::PeerProcess sim(bench::PinnedCommand(config.Main.Engine, simulator("0")));
    peer::PeerProcess node(bench::PinnedCommand(
        config.Main.Client,
        {"node", std::string(TALVO_BENCH_DIR) + "/peer_bench.js", std::to_string(sim.Port()),
         std::to_string(config.SingleMessages), "1"}));
    const auto done = node.WaitFor("result", 1, std::chrono::seconds(300));
    if (done.empty()) throw std::runtime_error("the node client did not finish one at a time");
    r.Peer = {std::stod(done.front()["p50_us"]), std::stod(done.front()["p99_us"]), 0};
    r.PeerCpu = std::stod(done.front()["cpu_us"]) / static_cast<double>(config.SingleMessages);
  }
  const std::size_t warm = warmUp(config.SingleMessages);
  const bench::PinnedThread pinned(config.Main.Client);
  const double cpu0 = cpuSeconds(), kernel0 = kernelCpuSeconds();
  auto micros = bench::LoopbackEchoRoundTrips(kSubmitOctets, warm + config.SingleMessages,
                                              config.Main.Engine);
  const double n = static_cast<double>(warm + config.SingleMessages);
  r.FloorCpu = (cpuSeconds() - cpu0) * 1e6 / n;
  r.FloorKernelCpu = (kernelCpuSeconds() - kernel0) * 1e6 / n;
  micros.erase(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(warm));
  r.Floor = percentiles(std::move(micros));
  r.WakeUp = percentiles(bench::ThreadWakeUps(config.SingleMessages));
  return r;
}

// The median of each figure of several runs.
Programs medianOf(const std::vector<Programs>& runs) {
  auto of = [&](double Programs::*figure) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(r.*figure);
    return median(values);
  };
  return {runs.front().Count, of(&Programs::DeliveredPerSecond),
          of(&Programs::RedisCpuMicrosPerMessage), of(&Programs::SimCoreShare)};
}

struct MemoryCost {
  std::size_t Messages = 0;
  double BytesPerMessage = 0, PeakMiB = 0;
};

// A receipt store file in a folder of its own, gone with it.
struct StoreFile {
  StoreFile()
      : Dir(std::filesystem::temp_directory_path() /
            ("talvo-bench-store-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  ~StoreFile() { std::filesystem::remove_all(Dir); }
  std::string Option() const { return ";receipt_store=file:" + (Dir / "receipts.db").string(); }
  // The database and its write-ahead log.
  std::uintmax_t Bytes() const {
    std::uintmax_t total = 0;
    for (const auto& f : std::filesystem::directory_iterator(Dir)) {
      if (f.is_regular_file() && f.path().extension() != ".lock") total += f.file_size();
    }
    return total;
  }
  std::filesystem::path Dir;
};

// Sends messages whose receipts do not come during the run, until each is
// accepted and its store has written them.
void leaveAwaitingReceipts(std::size_t messages, const std::string& options) {
  peer::PeerProcess sim(simulator("3600000"));
  Client client(sim.Port(), 100, options);
  for (std::size_t i = 0; i < messages; ++i) {
    client.Send();
    if (i % 1024 == 1023) winapi::ProcessMessages();
  }
  if (!client.WaitFor(client.Accepted, messages, std::chrono::seconds(600))) {
    std::string what = "store: not every message was accepted (";
    throw std::runtime_error(what.append(options).append(")"));
  }
  winapi::ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(200));
}

// Disk per message awaiting its receipt with the file store: the database
// and its log once every message was accepted and written.
double storeBytesPerMessage(std::size_t messages) {
  const StoreFile store;
  leaveAwaitingReceipts(messages, store.Option());
  return static_cast<double>(store.Bytes()) / static_cast<double>(messages);
}

// The lines redis-cli prints for a command to the Redis on port.
std::vector<std::string> redisCli(int port, const std::string& arguments) {
  const std::string command =
      "redis-cli -p " + std::to_string(port) + " " + arguments + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), &pclose);
  std::vector<std::string> lines;
  char line[512];
  while (out && std::fgets(line, sizeof line, out.get())) lines.emplace_back(line);
  return lines;
}

// Commands Redis carried out, by name, as INFO commandstats counts them:
// those a script calls count too, since they are work Redis does.
std::map<std::string, double> redisCommandCalls(int port) {
  std::map<std::string, double> calls;
  for (const auto& line : redisCli(port, "info commandstats")) {
    const auto colon = line.find(':');
    const auto at = line.find("calls=");
    if (line.rfind("cmdstat_", 0) != 0 || colon == std::string::npos || at == std::string::npos) {
      continue;
    }
    calls[line.substr(8, colon - 8)] = std::stod(line.substr(at + 6));
  }
  return calls;
}

// Redis's memory per message awaiting its receipt with the shared store.
double redisBytesPerMessage(std::size_t messages) {
  peer::RedisServer redis;
  auto usedMemory = [&] {
    for (const auto& line : redisCli(redis.Port(), "info memory")) {
      if (line.rfind("used_memory:", 0) == 0) return std::stod(line.substr(12));
    }
    throw std::runtime_error("redis-cli gave no used_memory");
  };
  const double before = usedMemory();
  leaveAwaitingReceipts(messages, ";receipt_store=" + redis.Url());
  return (usedMemory() - before) / static_cast<double>(messages);
}

// Gives what the heap holds freed back to the system, in the allocator's own
// way: glibc's trim, and with jemalloc (our programs' allocator) a purge of
// every arena, which its malloc_trim, glibc's, would leave alone.
void trimHeap() {
  malloc_trim(0);
  using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
  if (auto* mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"))) {
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);  // 4096: every arena
  }
}

MemoryCost memoryCost(const Config& config, const std::string& options = "",
                      const std::vector<std::string>& engine = {}) {
  auto argv = simulator("3600000");  // receipts that do not come during the run
  argv.insert(argv.end(), engine.begin(), engine.end());
  peer::PeerProcess sim(argv);
  Client client(sim.Port(), 100, options);
  winapi::ProcessMessages();
  trimHeap();
  // The peak from here on is this run's, not the earlier runs' queues.
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto before = memory().first;
  for (std::size_t i = 0; i < config.MemoryMessages; ++i) {
    client.Send();
    if (i % 1024 == 1023) winapi::ProcessMessages();
  }
  if (!client.WaitFor(client.Accepted, config.MemoryMessages, std::chrono::seconds(600))) {
    throw std::runtime_error("memory: not every message was accepted");
  }
  // What was freed since (the queue of messages waiting for the window, and
  // answered requests) goes back to the system, so that what stays resident
  // is what waits for receipts.
  winapi::ProcessMessages();
  trimHeap();
  const auto [rss, hwm] = memory();
  return {config.MemoryMessages,
          static_cast<double>(rss - before) / static_cast<double>(config.MemoryMessages),
          static_cast<double>(hwm) / (1024.0 * 1024.0)};
}

std::string where(const Pins& pins) {
  if (pins.Client.Any() && pins.Engine.Any()) return "on any core";
  return "client on cores " + (pins.Client.Any() ? "any" : pins.Client.Text) + ", engine on " +
         (pins.Engine.Any() ? "any" : pins.Engine.Text);
}

void printOneAtATime(const OneAtATime& r, const Config& config) {
  std::printf("\nwindow 1, one message at a time, %zu each (%s; microseconds)\n", r.Messages,
              where(config.Main).c_str());
  std::printf("%26s %10s %10s %14s %12s\n", "submit -> accepted", "p50", "p99", "cpu us/msg",
              "of it kernel");
  auto row = [](const char* name, const Percentiles& p, double cpu, double kernel) {
    std::printf("%26s %10.1f %10.1f %14.2f %12.2f\n", name, p.P50, p.P99, cpu, kernel);
  };
  row("ours", r.Ours, r.OursCpu, r.OursKernelCpu);
  if (r.Peer.P50 > 0)
    std::printf("%26s %10.1f %10.1f %14.2f %12s\n", "node smpp client", r.Peer.P50, r.Peer.P99,
                r.PeerCpu, "-");
  row("loopback floor*", r.Floor, r.FloorCpu, r.FloorKernelCpu);
  std::printf(
      "  * the same %zu octets each way through a bare echo process, one thread sending "
      "and reading\n",
      kSubmitOctets);
  std::printf("  ours as a ratio: p50 %.2fx the floor's", r.Ours.P50 / r.Floor.P50);
  if (r.Peer.P50 > 0) std::printf(", %.2fx the node client's", r.Ours.P50 / r.Peer.P50);
  std::printf("; p99 %.2fx the floor's\n", r.Ours.P99 / r.Floor.P99);
  // Where the floor crosses two wake-ups (the echo's, then the sender's),
  // ours crosses the simulator's and the owner's, and the I/O thread's
  // when it has stopped looking for the answer (idle_spin_us).
  std::printf(
      "  a thread waking another here, one way: p50 %.1f us, p99 %.1f us; ours less the floor: "
      "%.1f us at p50, %.1f wake-ups' worth\n",
      r.WakeUp.P50, r.WakeUp.P99, r.Ours.P50 - r.Floor.P50,
      r.WakeUp.P50 > 0 ? (r.Ours.P50 - r.Floor.P50) / r.WakeUp.P50 : 0.0);
}

// The figures this work aims at, each beside its bound.
void printGoals(const std::optional<OneAtATime>& single, const std::vector<Throughput>& runs) {
  std::printf("\ngoals:");
  auto goal = [](const char* what, double is, double bound) {
    std::printf("\n  %-46s %8.2f  (at most %.2f: %s)", what, is, bound,
                is <= bound ? "met" : "not met");
  };
  if (single) {
    goal("window 1 p50, as a ratio to the floor's", single->Ours.P50 / single->Floor.P50, 1.25);
    if (single->Peer.P50 > 0) {
      goal("window 1 p50, as a ratio to the node client's", single->Ours.P50 / single->Peer.P50,
           1.0);
    }
  }
  for (const auto& r : runs) {
    if (r.Window == 10) goal("window 10 CPU a message, us", r.CpuMicrosPerMessage, 6.0);
    if (r.Window == 100) goal("window 100 CPU a message, us", r.CpuMicrosPerMessage, 3.0);
  }
  std::printf("\n");
}

Config parse(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return std::string(argv[++i]);
    };
    if (a == "--messages") {  // and five times as many at windows of 100 and more
      c.Messages = std::stoul(next());
      c.LargeWindowMessages = 5 * c.Messages;
    } else if (a == "--large-window-messages") {
      c.LargeWindowMessages = std::stoul(next());
    } else if (a == "--single-messages") {  // 0: no window-1 rows
      c.SingleMessages = std::stoul(next());
    } else if (a == "--client-cpus") {  // e.g. 0-1: where our client and the node client run
      c.Main.Client = bench::ParseCpuList(next());
    } else if (a == "--engine-cpus") {  // where the simulator and the echo run
      c.Main.Engine = bench::ParseCpuList(next());
    } else if (a == "--store-client-cpus") {
      c.StorePins.Client = bench::ParseCpuList(next());
    } else if (a == "--store-engine-cpus") {
      c.StorePins.Engine = bench::ParseCpuList(next());
    } else if (a == "--windows") {
      c.Windows.clear();
      std::stringstream list(next());
      for (std::string w; std::getline(list, w, ',');) c.Windows.push_back(std::stoul(w));
    } else if (a == "--rate") {
      c.Rate = std::stoul(next());
    } else if (a == "--latency-seconds") {
      c.LatencySeconds = std::stod(next());
    } else if (a == "--memory-messages") {
      c.MemoryMessages = std::stoul(next());
    } else if (a == "--json") {
      c.Json = next();
    } else if (a == "--no-peer") {
      c.Peer = false;
    } else if (a == "--no-tls") {
      c.Tls = false;
    } else if (a == "--no-pair") {
      c.Pair = false;
    } else if (a == "--no-store") {
      c.Store = false;
    } else if (a == "--stores-only") {  // the stores beside memory at window 100
      c.Windows = {100};
      c.Peer = c.Tls = c.Pair = c.Latency = false;
      c.PacedRate = 0;
      c.SingleMessages = 0;
    } else if (a == "--no-latency") {  // no latency rows, no memory figure, no window-1 rows
      c.Latency = false;
      c.SingleMessages = 0;
    } else if (a == "--repeat") {
      c.Repeat = std::stoul(next());
    } else if (a == "--bind-rate") {  // 0: no sessions rows
      c.BindRate = std::stoul(next());
    } else if (a == "--sessions") {
      c.Sessions = std::stoul(next());
    } else if (a == "--paced-rate") {  // 0: no paced run
      c.PacedRate = std::stoul(next());
    } else if (a == "--programs") {  // 0: no run of several programs
      c.Programs = std::stoul(next());
    } else if (a == "--quick") {  // a smoke run
      c.Messages = 2000;
      c.LargeWindowMessages = 2000;
      c.SingleMessages = 200;
      c.Windows = {10};
      c.Rate = 2000;
      c.LatencySeconds = 0.5;
      c.MemoryMessages = 5000;
      c.PacedRate = 1000;
      c.BindRate = 1000;
      c.Repeat = 1;
      c.Programs = 2;
    } else {
      throw std::runtime_error("unknown option " + a);
    }
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 6 && std::string(argv[1]) == "--program") return program(argv);
    const Config config = parse(argc, argv);
    const std::string machine = machineJson();  // before our own load
    auto run = [&](std::size_t window, const TlsFiles* tls = nullptr, std::string options = "") {
      return Run{window, config.MessagesAt(window), tls, std::move(options), config.Main};
    };
    std::optional<OneAtATime> single;
    if (config.SingleMessages) single = oneAtATime(config);
    std::vector<Throughput> runs;
    for (const std::size_t window : config.Windows) runs.push_back(repeated(config, run(window)));
    const std::size_t largest = config.Windows.back();
    // The largest window again over TLS, beside the plain run.
    std::optional<Throughput> overTls;
    if (config.Tls) {
      const TlsFiles files;
      overTls = repeated(config, run(largest, &files));
    }
    // The same with a transmitter and a receiver, and paced at a cap (a
    // second's burst, then the cap: the usual count is long enough).
    std::optional<Throughput> pair, paced;
    if (config.Pair) pair = repeated(config, run(largest, nullptr, ";bind=tx+rx"));
    if (config.PacedRate) {
      Run capped = run(largest, nullptr, ";max_rate=" + std::to_string(config.PacedRate));
      capped.Messages = config.Messages;
      paced = throughput(capped, false);
    }
    std::optional<SessionsRows> sessions;
    if (config.BindRate) sessions = sessionsRows(config, largest);
    Latency lat, inLoop;
    Percentiles echo;
    MemoryCost mem, memDecimal, memAsGiven;
    if (config.Latency) {
      lat = latency(config, Between::Sleeping);
      inLoop = latency(config, Between::WaitingInTheLoop);
      {
        const bench::PinnedThread pinned(config.Main.Client);
        echo = percentiles(
            bench::LoopbackEchoLatencies(config.Rate, config.LatencySeconds, config.Main.Engine));
      }
      mem = memoryCost(config);
      // Decimal ids are indexed in both readings while the receipts' way
      // of naming them is learnt, and once when it is known.
      const std::vector<std::string> decimal{"--id-format", "dec"};
      memDecimal = memoryCost(config, "", decimal);
      memAsGiven = memoryCost(config, ";receipt_ids=as_given", decimal);
    }
    // After the memory figure, whose peak is the process's: a store that
    // lags keeps receipts queued.
    // Every message written down from hand-over until its receipt.
    std::optional<Throughput> stored, storedBeside, shared;
    double storeBytes = 0, redisBytes = 0;
    std::map<std::string, double> redisCalls;
    double redisCpuSeconds = 0;
    if (config.Store) {
      const std::size_t waiting = std::min<std::size_t>(config.MemoryMessages, 200'000);
      {
        // Both on the store's cores, so that its share is of the same.
        Run inMemory = run(largest);
        inMemory.Where = config.StorePins;
        inMemory.Peer = false;
        const StoreFile file;
        Run inFile = inMemory;
        inFile.Options = file.Option();
        storedBeside = repeated(config, inMemory);
        stored = repeated(config, inFile);
      }
      storeBytes = storeBytesPerMessage(waiting);
      {
        const peer::RedisServer redis;
        const double cpuBefore = cpuSecondsOf(redis.Pid());
        // At Redis's rate the usual count is long enough.
        Run inRedis = run(largest, nullptr, ";receipt_store=" + redis.Url());
        inRedis.Messages = config.Messages;
        shared = repeated(config, inRedis);
        redisCpuSeconds = cpuSecondsOf(redis.Pid()) - cpuBefore;
        redisCalls = redisCommandCalls(redis.Port());
      }
      redisBytes = redisBytesPerMessage(waiting);
    }
    // Several programs of one account: one Redis, then three masters, and
    // three with a replica each (every write waits for its copy), in turn
    // as often as the other rows run, so that the machine's other work
    // falls on all alike.
    std::optional<Programs> oneRedis, threeMasters, replicated;
    if (config.Store && config.Programs) {
      const peer::RedisServer redis;
      const peer::RedisClusterServers masters(3, 0), withReplicas(3, 1);
      auto onCluster = [&](const peer::RedisClusterServers& cluster) {
        std::vector<pid_t> pids;
        for (const auto& node : cluster.Nodes()) pids.push_back(node.Pid);
        return programs(config, "redis://127.0.0.1:" + std::to_string(cluster.Nodes()[0].Port),
                        pids);
      };
      std::vector<Programs> onOne, onMasters, onReplicated;
      for (std::size_t i = 0; i < std::max<std::size_t>(1, config.Repeat); ++i) {
        onOne.push_back(programs(config, redis.Url(), {redis.Pid()}));
        onMasters.push_back(onCluster(masters));
        onReplicated.push_back(onCluster(withReplicas));
      }
      oneRedis = medianOf(onOne);
      threeMasters = medianOf(onMasters);
      replicated = medianOf(onReplicated);
    }

    std::printf(
        "\nend to end, %zu messages each, %zu at windows of 100 and more (messages per second; "
        "medians of %zu runs, the delivered rate's spread after them)\n",
        config.Messages, config.LargeWindowMessages, std::max<std::size_t>(1, config.Repeat));
    std::printf("%8s %14s %14s %14s %14s %8s %10s %10s %6s %12s %7s\n", "window", "accepted/s",
                "delivered/s", "peer acc/s", "peer dlv/s", "ratio", "cpu us/msg", "sim us/msg",
                "sim", "echo/s", "share");
    for (const auto& r : runs) {
      std::printf(
          "%8zu %14.0f %14.0f %14.0f %14.0f %8.2f %10.2f %10.2f %5.0f%% %12.0f %6.0f%%%s\n",
          r.Window, r.AcceptedPerSecond, r.DeliveredPerSecond, r.PeerAcceptedPerSecond,
          r.PeerDeliveredPerSecond,
          r.PeerDeliveredPerSecond > 0 ? r.DeliveredPerSecond / r.PeerDeliveredPerSecond : 0.0,
          r.CpuMicrosPerMessage, r.SimCpuMicrosPerMessage, 100 * r.SimCoreShare, r.EchoPerSecond,
          r.EchoPerSecond > 0 ? 100 * r.AcceptedPerSecond / r.EchoPerSecond : 0.0,
          spread(r).c_str());
    }
    std::printf(
        "  (cpu: this process per message; sim: the simulator's per message, and its "
        "share of one core;\n   echo: a bare echo process with the same window of %zu-octet "
        "messages, the machine's own floor; share: our accepted rate as a share of it)\n",
        kSubmitOctets);
    std::printf("  of our CPU a message, the kernel's (system calls, wake-ups):");
    for (const auto& r : runs) {
      std::printf(" window %zu %.2f us;", r.Window, r.KernelCpuMicrosPerMessage);
    }
    std::printf("\n");
    if (config.Peer) {
      std::printf("  the node client's CPU a message:");
      for (const auto& r : runs)
        std::printf(" window %zu %.2f us;", r.Window, r.PeerCpuMicrosPerMessage);
      std::printf("\n");
    }
    if (single) printOneAtATime(*single, config);
    printGoals(single, runs);
    if (overTls) {
      std::printf("%5zu TLS %14.0f %14.0f %14s %14s %8s %10.2f   (%.0f %% of plain)\n",
                  overTls->Window, overTls->AcceptedPerSecond, overTls->DeliveredPerSecond, "-",
                  "-", "-", overTls->CpuMicrosPerMessage,
                  100.0 * overTls->DeliveredPerSecond / runs.back().DeliveredPerSecond);
    }
    if (pair) {
      std::printf("%5zu tx+rx %12.0f %14.0f %14s %14s %8s %10.2f   (%.0f %% of trx)\n",
                  pair->Window, pair->AcceptedPerSecond, pair->DeliveredPerSecond, "-", "-", "-",
                  pair->CpuMicrosPerMessage,
                  100.0 * pair->DeliveredPerSecond / runs.back().DeliveredPerSecond);
    }
    // A store beside memory: its rate as a share, and its bytes a message.
    auto storeRow = [&](const char* name, const Throughput& r, const Throughput& memory,
                        double bytes, const char* where) {
      std::printf(
          "%3zu %-12s %8.0f %14.0f %14s %14s %8s %10.2f   (%.0f %% of memory; %.0f "
          "bytes %s a waiting message)\n",
          r.Window, name, r.AcceptedPerSecond, r.DeliveredPerSecond, "-", "-", "-",
          r.CpuMicrosPerMessage, 100.0 * r.DeliveredPerSecond / memory.DeliveredPerSecond, bytes,
          where);
    };
    if (stored) {
      std::printf(
          "%3zu %-12s %8.0f %14.0f %14s %14s %8s %10.2f   (client on cores %s, engine "
          "on %s)\n",
          storedBeside->Window, "memory", storedBeside->AcceptedPerSecond,
          storedBeside->DeliveredPerSecond, "-", "-", "-", storedBeside->CpuMicrosPerMessage,
          config.StorePins.Client.Text.c_str(), config.StorePins.Engine.Text.c_str());
      storeRow("file store", *stored, *storedBeside, storeBytes, "on disk");
    }
    // Every run of the Redis row, each message with its receipt.
    const double redisMessages = static_cast<double>(config.Messages) *
                                 static_cast<double>(std::max<std::size_t>(1, config.Repeat));
    double redisCallsTotal = 0;
    for (const auto& [name, calls] : redisCalls) redisCallsTotal += calls;
    if (shared) {
      storeRow("Redis store", *shared, runs.back(), redisBytes, "in Redis");
      std::printf("%16s Redis: %.1f us of CPU and %.1f commands a message (", "",
                  1e6 * redisCpuSeconds / redisMessages, redisCallsTotal / redisMessages);
      std::vector<std::pair<double, std::string>> most;
      for (const auto& [name, calls] : redisCalls) most.emplace_back(calls, name);
      std::sort(most.rbegin(), most.rend());
      for (std::size_t i = 0; i < most.size() && i < 6; ++i) {
        std::printf("%s%s %.2f", i ? ", " : "", most[i].second.c_str(),
                    most[i].first / redisMessages);
      }
      std::printf("%s; those scripts call included)\n", most.size() > 6 ? ", ..." : "");
    }
    if (oneRedis && threeMasters) {
      std::printf(
          "%16s %zu programs of one account, %zu messages each (medians): one Redis %.0f "
          "delivered/s "
          "(Redis %.1f us of CPU a message), three masters %.0f/s (%.1f us): %.2fx\n",
          "", oneRedis->Count, config.Messages, oneRedis->DeliveredPerSecond,
          oneRedis->RedisCpuMicrosPerMessage, threeMasters->DeliveredPerSecond,
          threeMasters->RedisCpuMicrosPerMessage,
          threeMasters->DeliveredPerSecond / oneRedis->DeliveredPerSecond);
      std::printf(
          "%16s with a replica each: %.0f/s (%.1f us, the replicas' included); the simulator at "
          "%.0f %%, %.0f %% and %.0f %% of a core\n",
          "", replicated->DeliveredPerSecond, replicated->RedisCpuMicrosPerMessage,
          100 * oneRedis->SimCoreShare, 100 * threeMasters->SimCoreShare,
          100 * replicated->SimCoreShare);
    }
    // At a cap the run takes a second's burst, then the rest at the cap.
    const double pacedExpected = paced && config.Messages > config.PacedRate
                                     ? static_cast<double>(config.Messages) * config.PacedRate /
                                           static_cast<double>(config.Messages - config.PacedRate)
                                     : 0.0;
    if (paced) {
      std::printf("%4zu paced %13.0f %14.0f %14s %14s %8s %10.2f   (max_rate %zu: %.0f/s due)\n",
                  paced->Window, paced->AcceptedPerSecond, paced->DeliveredPerSecond, "-", "-", "-",
                  paced->CpuMicrosPerMessage, config.PacedRate, pacedExpected);
    }
    if (sessions) printSessions(config, *sessions);
    if (!config.Latency) {
      std::printf("\n(no latency or memory rows: --stores-only or --no-latency)\n");
    } else {
      std::printf("\nlatency at %zu/s offered, %zu messages (microseconds)\n", lat.Rate,
                  lat.Messages);
      std::printf("%24s %10s %10s %10s\n", "", "p50", "p99", "p99.9");
      auto row = [](const char* name, const Percentiles& p) {
        std::printf("%24s %10.1f %10.1f %10.1f\n", name, p.P50, p.P99, p.P999);
      };
      row("SendSMS call", lat.Call);
      row("submit -> accepted", lat.Accepted);
      row("submit -> delivered*", lat.Delivered);
      row("accepted, in the loop**", inLoop.Accepted);
      row("loopback echo***", echo);
      std::printf("  * less the simulator's 50 ms delivery delay\n");
      std::printf("  ** the sender waits in its message loop between sends (above: it sleeps)\n");
      std::printf("  *** a bare echo process at the same rate: this machine's own floor\n");
      std::printf(
          "\nmemory with %zu messages awaiting receipts: %.0f bytes per message, peak %.0f MiB\n",
          mem.Messages, mem.BytesPerMessage, mem.PeakMiB);
      std::printf(
          "  with decimal ids: %.0f bytes per message, peak %.0f MiB; and receipt_ids=as_given: "
          "%.0f bytes, peak %.0f MiB\n",
          memDecimal.BytesPerMessage, memDecimal.PeakMiB, memAsGiven.BytesPerMessage,
          memAsGiven.PeakMiB);
    }

    std::ofstream json(config.Json);
    json << "{\n  \"machine\": " << machine << ",\n  \"repeat\": " << config.Repeat
         << ",\n  \"messages\": " << config.Messages << ",\n  \"throughput\": [\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto& r = runs[i];
      json << "    {\"window\": " << r.Window << ", \"accepted_per_s\": " << r.AcceptedPerSecond
           << ", \"delivered_per_s\": " << r.DeliveredPerSecond
           << ", \"peer_accepted_per_s\": " << r.PeerAcceptedPerSecond
           << ", \"peer_delivered_per_s\": " << r.PeerDeliveredPerSecond
           << ", \"cpu_us_per_message\": " << r.CpuMicrosPerMessage
           << ", \"kernel_cpu_us_per_message\": " << r.KernelCpuMicrosPerMessage
           << ", \"simulator_cpu_us_per_message\": " << r.SimCpuMicrosPerMessage
           << ", \"simulator_core_share\": " << r.SimCoreShare
           << ", \"peer_cpu_us_per_message\": " << r.PeerCpuMicrosPerMessage
           << ", \"closed_loop_echo_per_s\": " << r.EchoPerSecond << ", " << runsJson(r) << "}"
           << (i + 1 < runs.size() ? ",\n" : "\n");
    }
    auto pj = [&](const Percentiles& p) {
      std::ostringstream o;
      o << "{\"p50\": " << p.P50 << ", \"p99\": " << p.P99 << ", \"p999\": " << p.P999 << "}";
      return o.str();
    };
    json << "  ],\n";
    if (single) {
      const auto& r = *single;
      json << "  \"one_at_a_time\": {\"messages\": " << r.Messages
           << ", \"accepted_us\": {\"p50\": " << r.Ours.P50 << ", \"p99\": " << r.Ours.P99
           << "}, \"cpu_us_per_message\": " << r.OursCpu
           << ", \"kernel_cpu_us_per_message\": " << r.OursKernelCpu
           << ", \"peer_accepted_us\": {\"p50\": " << r.Peer.P50 << ", \"p99\": " << r.Peer.P99
           << "}, \"peer_cpu_us_per_message\": " << r.PeerCpu
           << ", \"floor_us\": {\"p50\": " << r.Floor.P50 << ", \"p99\": " << r.Floor.P99
           << "}, \"floor_cpu_us_per_message\": " << r.FloorCpu
           << ", \"thread_wake_up_us\": {\"p50\": " << r.WakeUp.P50 << ", \"p99\": " << r.WakeUp.P99
           << "}"
           << ", \"p50_to_floor\": " << r.Ours.P50 / r.Floor.P50
           << ", \"p50_to_peer\": " << (r.Peer.P50 > 0 ? r.Ours.P50 / r.Peer.P50 : 0) << "},\n";
    }
    if (overTls) {
      json << "  \"tls\": {\"window\": " << overTls->Window
           << ", \"accepted_per_s\": " << overTls->AcceptedPerSecond
           << ", \"delivered_per_s\": " << overTls->DeliveredPerSecond << ", \"share_of_plain\": "
           << overTls->DeliveredPerSecond / runs.back().DeliveredPerSecond
           << ", \"cpu_us_per_message\": " << overTls->CpuMicrosPerMessage << "},\n";
    }
    if (pair) {
      json << "  \"tx_rx\": {\"window\": " << pair->Window
           << ", \"accepted_per_s\": " << pair->AcceptedPerSecond
           << ", \"delivered_per_s\": " << pair->DeliveredPerSecond
           << ", \"share_of_trx\": " << pair->DeliveredPerSecond / runs.back().DeliveredPerSecond
           << ", \"cpu_us_per_message\": " << pair->CpuMicrosPerMessage << "},\n";
    }
    auto storeJson = [&](const char* key, const Throughput& r, const Throughput& memory,
                         const char* bytesKey, double bytes) {
      json << "  \"" << key << "\": {\"window\": " << r.Window
           << ", \"accepted_per_s\": " << r.AcceptedPerSecond
           << ", \"delivered_per_s\": " << r.DeliveredPerSecond
           << ", \"share_of_memory\": " << r.DeliveredPerSecond / memory.DeliveredPerSecond
           << ", \"cpu_us_per_message\": " << r.CpuMicrosPerMessage << ", \"" << bytesKey
           << "\": " << bytes << "},\n";
    };
    if (stored) {
      json << "  \"file_store_memory_beside\": {\"window\": " << storedBeside->Window
           << ", \"client_cores\": \"" << config.StorePins.Client.Text << "\", \"engine_cores\": \""
           << config.StorePins.Engine.Text
           << "\", \"accepted_per_s\": " << storedBeside->AcceptedPerSecond
           << ", \"delivered_per_s\": " << storedBeside->DeliveredPerSecond
           << ", \"cpu_us_per_message\": " << storedBeside->CpuMicrosPerMessage << "},\n";
      storeJson("file_store", *stored, *storedBeside, "disk_bytes_per_waiting_message", storeBytes);
    }
    if (shared) {
      storeJson("redis_store", *shared, runs.back(), "redis_bytes_per_waiting_message", redisBytes);
      json << "  \"redis_cpu_us_per_message\": " << 1e6 * redisCpuSeconds / redisMessages << ",\n";
      json << "  \"redis_commands_per_message\": {\"all\": " << redisCallsTotal / redisMessages;
      for (const auto& [name, calls] : redisCalls) {
        json << ", \"" << name << "\": " << calls / redisMessages;
      }
      json << "},\n";
    }
    if (oneRedis && threeMasters) {
      auto programsJson = [&](const Programs& r) {
        std::ostringstream o;
        o << "{\"delivered_per_s\": " << r.DeliveredPerSecond
          << ", \"redis_cpu_us_per_message\": " << r.RedisCpuMicrosPerMessage
          << ", \"simulator_core_share\": " << r.SimCoreShare << "}";
        return o.str();
      };
      json << "  \"redis_programs\": {\"programs\": " << oneRedis->Count
           << ", \"messages_each\": " << config.Messages
           << ", \"one_redis\": " << programsJson(*oneRedis)
           << ", \"three_masters\": " << programsJson(*threeMasters)
           << ", \"three_masters_a_replica_each\": " << programsJson(*replicated)
           << ", \"ratio\": " << threeMasters->DeliveredPerSecond / oneRedis->DeliveredPerSecond
           << "},\n";
    }
    if (paced) {
      json << "  \"paced\": {\"window\": " << paced->Window
           << ", \"max_rate\": " << config.PacedRate
           << ", \"accepted_per_s\": " << paced->AcceptedPerSecond
           << ", \"due_per_s\": " << pacedExpected
           << ", \"cpu_us_per_message\": " << paced->CpuMicrosPerMessage << "},\n";
    }
    if (sessions) json << sessionsJson(config, *sessions);
    if (config.Latency) {
      json << "  \"latency_us\": {\"rate\": " << lat.Rate << ", \"messages\": " << lat.Messages
           << ", \"call\": " << pj(lat.Call) << ", \"accepted\": " << pj(lat.Accepted)
           << ", \"delivered_less_delay\": " << pj(lat.Delivered)
           << ", \"accepted_histogram_us\": " << lat.AcceptedHistogram
           << ", \"accepted_waiting_in_loop\": " << pj(inLoop.Accepted)
           << ", \"accepted_waiting_in_loop_histogram_us\": " << inLoop.AcceptedHistogram
           << ", \"loopback_echo\": " << pj(echo) << "},\n";
      json << "  \"memory\": {\"messages_awaiting_receipts\": " << mem.Messages
           << ", \"bytes_per_message\": " << mem.BytesPerMessage
           << ", \"peak_mib\": " << mem.PeakMiB
           << ", \"decimal_ids_bytes_per_message\": " << memDecimal.BytesPerMessage
           << ", \"decimal_ids_peak_mib\": " << memDecimal.PeakMiB
           << ", \"decimal_ids_as_given_bytes_per_message\": " << memAsGiven.BytesPerMessage
           << ", \"decimal_ids_as_given_peak_mib\": " << memAsGiven.PeakMiB << "}\n";
    } else {
      json << "  \"stores_only\": true\n";
    }
    json << "}\n";
    std::printf("\nwritten to %s\n", config.Json.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_bench: %s\n", e.what());
    return 1;
  }
}
