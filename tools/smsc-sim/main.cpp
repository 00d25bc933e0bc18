// smsc-sim: the local SMSC the program and the benchmarks run against.

#include <asio.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "tools/smsc-sim/simulator.h"

namespace {

// --mo-stdin: incoming messages typed (or piped) in, a line each.
class IncomingLines {
 public:
  IncomingLines(asio::io_context& io, smsc_sim::Simulator& simulator)
      : m_simulator(simulator), m_input(io) {}
  void Start() {
    // A duplicate, because the stream descriptor closes what it holds when destroyed; descriptor 0
    // itself stays open.
    m_input.assign(::dup(0));
    readLine();
  }

 private:
  void readLine() {
    // A read may bring in more than one line. The surplus stays in m_lines and serves the next
    // call, so only one read is ever pending.
    asio::async_read_until(m_input, m_lines, '\n',
                           [this](const asio::error_code& ec, std::size_t) { onLine(ec); });
  }
  void onLine(const asio::error_code& ec) {
    if (ec) return;  // end of input: the simulator goes on
    std::istream in(&m_lines);
    std::string line;
    std::getline(in, line);
    // Input with CRLF line ends leaves the CR behind. A line that is then empty is skipped, but
    // reading goes on.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) send(line);
    readLine();
  }
  void send(const std::string& line) {
    try {
      const std::size_t parts = m_simulator.SendIncoming(line);
      std::printf("mo parts=%zu\n", parts);
      std::fflush(stdout);
    } catch (const std::invalid_argument& e) {
      std::cerr << "smsc-sim: --mo-stdin: " << e.what() << "\n";
    }
  }

  smsc_sim::Simulator& m_simulator;
  asio::posix::stream_descriptor m_input;
  asio::streambuf m_lines;
};

// --stats: the counters, a line a second.
void printStats(const smsc_sim::Counters& c) {
  std::printf(
      "stats binds=%llu submits=%llu receipts=%llu incoming=%llu throttled=%llu "
      "accept_errors=%llu stored=%llu\n",
      static_cast<unsigned long long>(c.Binds), static_cast<unsigned long long>(c.Submits),
      static_cast<unsigned long long>(c.Receipts), static_cast<unsigned long long>(c.Incoming),
      static_cast<unsigned long long>(c.Throttled), static_cast<unsigned long long>(c.AcceptErrors),
      static_cast<unsigned long long>(c.Stored));
  // Piped output is fully buffered, so without the flush a reader would get the lines late and in
  // blocks.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  smsc_sim::Options options;
  // Looked for ahead of the real parsing, so that --help and --version work even beside options
  // that would be refused.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << smsc_sim::Usage();
      return 0;
    }
    if (std::string(argv[i]) == "--version") {
      std::cout << "smsc-sim " << TALVO_VERSION << "\n";
      return 0;
    }
  }
  try {
    options = smsc_sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    // One line, as a script's log reads it; the options are a --help away.
    std::cerr << "smsc-sim: " << e.what() << " (smsc-sim --help lists the options)\n";
    return 2;
  }
  for (const std::string& warning : options.Warnings) std::cerr << "smsc-sim: " << warning << "\n";
  try {
    asio::io_context io;
    // Declared after io, and so destroyed before the context it runs on.
    smsc_sim::Simulator simulator(io, options);
    // The first line tells a test or script which port was picked.
    std::printf("listening port=%u\n", static_cast<unsigned>(simulator.Port()));
    std::fflush(stdout);

    IncomingLines incoming(io, simulator);
    if (options.MoStdin) incoming.Start();

    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&io](const asio::error_code&, int) { io.stop(); });
    asio::signal_set drop(io, SIGUSR1);
    // A signal wait reports once, so the handler has to start the next one and needs a name to
    // pass itself by. It is captured by reference and lives until io.run() has returned.
    std::function<void(const asio::error_code&, int)> onDrop = [&](const asio::error_code& ec,
                                                                   int) {
      if (ec) return;
      simulator.DropAll();
      drop.async_wait(onDrop);
    };
    drop.async_wait(onDrop);

    asio::steady_timer end(io);
    // Zero means no limit: the timer is never started.
    if (options.MaxSeconds) {
      end.expires_after(std::chrono::seconds(options.MaxSeconds));
      end.async_wait([&io](const asio::error_code& ec) {
        if (!ec) io.stop();
      });
    }
    asio::steady_timer tick(io);
    std::function<void(const asio::error_code&)> onTick = [&](const asio::error_code& ec) {
      if (ec) return;
      printStats(simulator.Stats());
      // Counted from after the line is printed, so the interval is a second plus the time printing
      // took.
      tick.expires_after(std::chrono::seconds(1));
      tick.async_wait(onTick);
    };
    if (options.Stats) {
      tick.expires_after(std::chrono::seconds(1));
      tick.async_wait(onTick);
    }
    // The pending signal waits keep this running even with nothing else to do; it returns once
    // io.stop() is called.
    io.run();
    return 0;
  } catch (const smsc_sim::EUsage& e) {  // a scenario or --mo file that cannot be used
    std::cerr << "smsc-sim: " << e.what() << "\n";
    // The same code as for options that cannot be parsed; 1 is for other failures.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "smsc-sim: " << e.what() << "\n";
    return 1;
  }
}
