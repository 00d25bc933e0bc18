// talvo-sms replay: the client side of a recorded trace sent to another
// engine, and the differences in its answers.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/engine_requests.h"
#include "cli/exit_codes.h"
#include "cli/raw_link.h"
#include "cli/trace_replay.h"
#include "component/connection_defaults.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kHelp =
    "usage: talvo-sms replay TRACE (--to|--server HOST:PORT) [--user NAME] [--timeout 10s]\n"
    "                        [--password-file FILE|-] [--config FILE]\n"
    "\n"
    "Sends the client side of TRACE (talvoclient's trace=PATH, or smsc-sim --record) to\n"
    "the engine at HOST:PORT (--to and --server alike), binding as NAME with --user\n"
    "(else as recorded), in the recorded order, and compares its answers with the\n"
    "recorded ones: each request's answer (command, status, fields), and the messages and\n"
    "receipts the engine sent of its own. Sequence numbers, message ids and a receipt's\n"
    "id and dates always differ and are not compared. The bind's password, which the\n"
    "trace never holds, comes from the settings as for the other commands. The engine's\n"
    "own requests are answered as a client would; before each request the replay waits\n"
    "(up to --timeout) for what the engine had sent by then in the recording.\n"
    "Exit codes: 0 the answers match, 8 they differ, 4 no connection, 2 bad arguments,\n"
    "1 other errors.\n"
    "\n"
    "example: talvo-sms replay provider-a.trace --to 127.0.0.1:9334\n";

// One live connection, for one recorded one.
struct Live {
  // Null until a recorded bind on this connection has connected; send treats null like a closed
  // connection.
  Socket Fd;
  smpp::Decoder Decoder;
  // Counts responses and keep-alives too, as Run's count of the recorded side does; the two are
  // compared, so they must count alike.
  std::size_t Received = 0;  // PDUs the engine sent on it
  std::uint32_t NextSequence = 1;
  // An entry goes when its answer comes, so an empty map means no answer is owed on this
  // connection.
  std::map<std::uint32_t, std::size_t> Waiting;  // our sequence -> the request's index
  bool Closed = false;
};

// Walks the recording once, in order. The engine's recorded PDUs are only counted and noted for
// comparison; the client's requests are sent again, each first waiting for what the engine had
// sent by then. All reading happens in waitUntil, which passes complete PDUs to received, where
// answers are stored by the request's index in the recording. report then sets those against the
// recorded answers. One thread does it all, so the engine's requests are answered only while
// something waits.
class TraceReplay {
 public:
  TraceReplay(std::vector<RecordedPdu> recorded, std::string host, std::string port,
              std::string password, Clock::duration timeout)
      : m_recorded(std::move(recorded)),
        m_host(std::move(host)),
        m_port(std::move(port)),
        m_password(std::move(password)),
        m_timeout(timeout) {}

  // Returns the exit code, having printed the differences.
  int Run() {
    // For a trace of bind, bind_resp, submit_sm the count is 0 at the bind and 1 at the submit_sm,
    // which therefore waits until one PDU has come on its connection.
    std::map<std::string, std::size_t> recordedFromEngine;  // so far, by connection
    for (std::size_t i = 0; i < m_recorded.size(); ++i) {
      const RecordedPdu& r = m_recorded[i];
      if (!r.FromClient) {
        ++recordedFromEngine[r.Connection];
        engineSent(EngineRequests::Run::Recorded, r.Pdu);
        continue;
      }
      // Answers to the engine's requests are the replay's own.
      if (r.Pdu.IsResponse()) continue;
      // False only when a bind finds no connection. The replay then ends without a report,
      // whatever earlier requests brought.
      if (!send(i, recordedFromEngine[r.Connection])) return kExitNoConnection;
    }
    // What the engine still owes: every answer, and what it sent in all.
    waitUntil([&] {
      // By now the counts cover the whole recording. A closed connection owes nothing, else the
      // wait would run to the timeout for PDUs that can't come.
      for (const auto& [connection, live] : m_live) {
        if (!live.Closed &&
            (!live.Waiting.empty() || live.Received < recordedFromEngine[connection])) {
          return false;
        }
      }
      return true;
    });
    return report();
  }

 private:
  // Sends request index, on a new connection if it is a bind. True also when the connection is
  // gone: that is one difference, and the replay goes on with the next request.
  bool send(std::size_t index, std::size_t engineSentBefore) {
    const RecordedPdu& r = m_recorded[index];
    const bool bind = r.Pdu.CommandId == smpp::kBindTransceiver ||
                      r.Pdu.CommandId == smpp::kBindTransmitter ||
                      r.Pdu.CommandId == smpp::kBindReceiver;
    if (bind) {
      Live& live = m_live[r.Connection];
      live.Fd = ConnectTo(m_host, m_port);
      if (!live.Fd) {
        std::cerr << "talvo-sms replay: cannot connect to " << m_host << ":" << m_port << "\n";
        return false;
      }
    } else {
      // As the recorded client did: not before the engine had sent what it
      // had sent by then.
      waitUntil([&] {
        // Waiting ends at the timeout too, and the request then goes anyway: an engine that sends
        // less than the recorded one slows the replay but doesn't stop it.
        return m_live[r.Connection].Closed || m_live[r.Connection].Received >= engineSentBefore;
      });
    }
    Live& live = m_live[r.Connection];
    // Fd is null here when the recording has a request on a connection with no bind before it.
    if (!live.Fd || live.Closed) {
      // Counted at once and kept out of m_expected, so report doesn't count the same request
      // again.
      difference(r, "the engine had closed the connection", "");
      return true;
    }
    smpp::Pdu pdu = r.Pdu;
    if (bind) pdu.Password = m_password;
    // The live connection numbers its requests from 1, whatever the recording used. The recorded
    // number serves only to find the recorded answer.
    pdu.Sequence = live.NextSequence++;
    live.Waiting[pdu.Sequence] = index;
    // Stays empty when the recording holds no answer, such as for a last request before the trace
    // ends; no answer now then counts as a match.
    m_expected[index] = recordedAnswer(index);
    ++m_requests;
    write(live, pdu);
    return true;
  }

  // The answer the recording holds for request index: the engine's first
  // response with its sequence number on the same connection after it.
  std::string recordedAnswer(std::size_t index) const {
    const RecordedPdu& request = m_recorded[index];
    // Starts after the request, since a sequence number may occur more than once on a connection
    // and an earlier answer belongs to an earlier request.
    for (std::size_t i = index + 1; i < m_recorded.size(); ++i) {
      const RecordedPdu& r = m_recorded[i];
      if (!r.FromClient && r.Connection == request.Connection && r.Pdu.IsResponse() &&
          r.Pdu.Sequence == request.Pdu.Sequence) {
        return Comparable(r.Pdu);
      }
    }
    return "";
  }

  void write(Live& live, const smpp::Pdu& pdu) {
    const auto octets = smpp::Encode(pdu);
    std::size_t done = 0;
    while (done < octets.size()) {
      const ssize_t n = ::send(*live.Fd, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        // The request stays in Waiting, and without an answer report compares it as an empty one.
        live.Closed = true;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // What the engine sent, but for the keep-alive: the answers' message ids,
  // and its own requests.
  void engineSent(EngineRequests::Run run, const smpp::Pdu& pdu) {
    // Recorded and live PDUs both pass through here, so the two runs are filtered alike before
    // they are compared.
    if (pdu.CommandId == smpp::kSubmitSmResp) m_engine.Answered(run, pdu.MessageId);
    if (!pdu.IsResponse() && pdu.CommandId != smpp::kEnquireLink) m_engine.Sent(run, pdu);
  }

  void received(Live& live, const smpp::Pdu& pdu) {
    ++live.Received;
    engineSent(EngineRequests::Run::Now, pdu);
    if (pdu.IsResponse()) {
      const auto waiting = live.Waiting.find(pdu.Sequence);
      // An answer to no waiting request, such as a second one to the same request, still counted
      // as received above but changes nothing else.
      if (waiting == live.Waiting.end()) return;
      m_answers[waiting->second] = Comparable(pdu);
      live.Waiting.erase(waiting);
      return;
    }
    const std::uint32_t answer = pdu.CommandId == smpp::kDeliverSm     ? smpp::kDeliverSmResp
                                 : pdu.CommandId == smpp::kEnquireLink ? smpp::kEnquireLinkResp
                                 : pdu.CommandId == smpp::kUnbind      ? smpp::kUnbindResp
                                                                       : smpp::kGenericNack;
    write(live, smpp::HeaderOnly(
                    answer, pdu.Sequence,
                    answer == smpp::kGenericNack ? std::uint32_t{smpp::ESME_RINVCMDID} : 0u));
  }

  // Reads what the engine sends until done() or the timeout.
  void waitUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + m_timeout;
    while (!done() && Clock::now() < deadline) {
      std::vector<pollfd> fds;
      std::vector<Live*> lives;
      // Built anew each round, as reading may close a connection. Every open one is polled, not
      // just the one waited for, so the engine's requests on the others are answered too. lives[i]
      // belongs to fds[i]; pointers into a std::map stay good when entries are added.
      for (auto& [connection, live] : m_live) {
        if (live.Fd && !live.Closed) {
          fds.push_back({*live.Fd, POLLIN, 0});
          lives.push_back(&live);
        }
      }
      // With no connection open nothing more can come, so the rest of the timeout isn't waited
      // out.
      if (fds.empty()) return;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The deadline may pass between the loop's check and this call; a negative timeout would
      // make poll wait without end, hence the 0.
      if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left.count(), 0))) <=
          0) {
        continue;
      }
      for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hang-up or an error sets revents as well, and recv then tells of it.
        if (fds[i].revents == 0) continue;
        Live& live = *lives[i];
        std::uint8_t buffer[65536];
        const ssize_t n = ::recv(*live.Fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          live.Closed = true;
          continue;
        }
        live.Decoder.Feed(std::span(buffer, static_cast<std::size_t>(n)));
        // One read may hold several PDUs or end within one; the decoder keeps the unfinished rest
        // for the next read.
        for (;;) {
          smpp::DecodeResult r = live.Decoder.Next();
          if (r.Status == smpp::DecodeStatus::NeedMore) break;
          if (r.Status == smpp::DecodeStatus::Fatal) {
            live.Closed = true;
            break;
          }
          if (r.Status == smpp::DecodeStatus::Complete) received(live, r.Pdu);
        }
      }
    }
  }

  // What differs, field by field; a missing answer, or a closed
  // connection, as it stands.
  void difference(const RecordedPdu& r, const std::string& recorded, const std::string& now) {
    ++m_differences;
    std::cout << "line " << r.Line << ": " << smpp::CommandName(r.Pdu.CommandId)
              << ": the answer differs\n";
    // FieldDifferences is left for two real answers; with one side empty both are shown whole.
    if (recorded.empty() || now.empty()) {
      std::cout << "  recorded: " << (recorded.empty() ? "(no answer)" : recorded)
                << "\n  now:      " << (now.empty() ? "(no answer)" : now) << "\n";
      return;
    }
    for (const std::string& d : FieldDifferences(recorded, now)) std::cout << "  " << d << "\n";
  }

  int report() {
    // The map is ordered by request index, so differences are printed in the recording's order.
    for (const auto& [index, expected] : m_expected) {
      const auto answer = m_answers.find(index);
      // No stored answer becomes an empty string, the same form recordedAnswer gives, so the two
      // compare directly.
      const std::string now = answer == m_answers.end() ? "" : answer->second;
      if (now != expected) difference(m_recorded[index], expected, now);
    }
    const EngineRequests::Comparison engine = m_engine.Compare();
    for (const auto& line : engine.Lines) std::cout << line << "\n";
    // Two answers that differ and one difference among the engine's own requests make three, and
    // kExitDiffer.
    m_differences += engine.Differences;
    // Told but not added to m_differences, so these receipts alone leave the exit code at kExitOk.
    if (engine.HeldNow > 0 || engine.HeldRecorded > 0) {
      std::cout << "not compared: receipts for messages of the account's earlier sessions, "
                << engine.HeldNow << " now, " << engine.HeldRecorded << " recorded\n";
    }
    if (m_differences == 0) {
      std::cout << "replay: " << m_requests << " requests; the answers match\n";
      return kExitOk;
    }
    std::cout << "replay: " << m_requests << " requests; " << m_differences
              << (m_differences == 1 ? " difference\n" : " differences\n");
    return kExitDiffer;
  }

  std::vector<RecordedPdu> m_recorded;
  std::string m_host, m_port, m_password;
  Clock::duration m_timeout;
  std::map<std::string, Live> m_live;             // by recorded connection
  std::map<std::size_t, std::string> m_expected;  // request index -> recorded answer
  std::map<std::size_t, std::string> m_answers;   // request index -> the answer now
  EngineRequests m_engine;                        // the engine's own requests
  // Requests handed to write; those that found their connection gone are not among them.
  std::size_t m_requests = 0;
  int m_differences = 0;
};

}  // namespace

int Replay(int argc, char** argv, int first) {
  const Arguments args = ParseArguments(
      argc, argv, first, {"to", "server", "user", "timeout", "set", "password-file"}, {"help"});
  // Before the checks below, so that --help works without a TRACE or an engine.
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (args.Positional.size() != 1) throw EUsage("replay takes one TRACE");
  if (args.Has("to") && args.Has("server")) throw EUsage("replay takes --to or --server, not both");
  // Named, never the settings' engine: a replay sends the recorded messages
  // again.
  if (!args.Has("to") && !args.Has("server")) {
    throw EUsage("--to takes HOST:PORT (or --server HOST:PORT): the engine to replay to");
  }
  Arguments common = args;
  // Both names end up as server, so the code after this needs to know only one. The copy leaves
  // args as the user gave it.
  if (args.Has("to")) common.Options["server"] = args.Options.at("to");
  const auto timeout = ParseDuration("timeout", args.Get("timeout", "10s"));
  // Must come before LoadConnectionDefaults, which takes no arguments and so can't see the options
  // itself.
  ApplyCommonOptions(common);
  // A device or a pipe may never end: a trace is a file.
  std::error_code error;
  // The error_code overloads don't throw; a path that can't be looked up ends in the usage error
  // like a missing one.
  if (!std::filesystem::exists(args.Positional[0], error)) {
    throw EUsage("cannot read " + args.Positional[0] + ": no such file");
  }
  if (!std::filesystem::is_regular_file(args.Positional[0], error)) {
    throw EUsage(args.Positional[0] + " is not a trace file (not a regular file)");
  }
  std::ifstream file(args.Positional[0]);
  if (!file) throw EUsage("cannot read " + args.Positional[0]);
  std::vector<RecordedPdu> recorded = ReadTrace(file, args.Positional[0]);
  const talvo::TConnectionDefaults settings = talvo::LoadConnectionDefaults();
  // The recorded account, unless another is named.
  if (args.Has("user")) {
    for (auto& r : recorded) {
      // Only client PDUs that carry a system_id are changed. The engine's keep theirs, since they
      // are what the new answers are compared with.
      if (r.FromClient && !r.Pdu.SystemId.empty()) r.Pdu.SystemId = settings.UserName;
    }
  }
  TraceReplay replay(std::move(recorded), settings.ServerIP, std::to_string(settings.ServerPort),
                     settings.UserPassword, timeout);
  return replay.Run();
}

}  // namespace talvo::cli
