#pragma once

// A session driven by hand, for any test or fuzz target: a host that records
// everything the session tells it, a steady clock and a wall clock that move
// only when the test moves them, and what the session writes read back as
// PDUs. No test framework here, so that fuzz targets (which have none) use it
// as the unit tests do; a test fixture derives from SessionRig and adds its
// assertions.
//
//   class Lifecycle : public ::testing::Test, protected session_fixture::SessionRig {
//    protected:
//     Lifecycle() : SessionRig(smpp::SessionSettings{}) {}
//   };
//   TEST_F(Lifecycle, ...) {
//     bindOne();
//     now += 30s;
//     session.Tick(now);
//     ASSERT_EQ(written().at(0).CommandId, smpp::kEnquireLink);
//   }
//
// or, for a table, one SessionRig a row.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transport/smpp/session.h"
#include "transport/smpp/session_events.h"
#include "transport/smpp/session_settings.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/submission.h"

namespace session_fixture {

// One thing the session told its host: a connection event by its kind's
// name ("Online"), "Submitted" and "SubmitFailed" as "smsId;ids-or-reason",
// "Warning" and "Error" with their text.
struct Note {
  std::string Type, Data;
  bool operator==(const Note&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << n.Type << "(" << n.Data << ")";
}

// A switch, not a table: a kind added to ConnectionEvent without a name here
// does not compile (-Wswitch).
inline const char* KindName(smpp::ConnectionEvent::Kind kind) {
  using Kind = smpp::ConnectionEvent::Kind;
  switch (kind) {
    case Kind::Connecting:
      return "Connecting";
    case Kind::Online:
      return "Online";
    case Kind::Offline:
      return "Offline";
    case Kind::LinkDown:
      return "LinkDown";
    case Kind::LoginRefused:
      return "LoginRefused";
    case Kind::NoResponse:
      return "NoResponse";
    case Kind::Failed:
      return "Failed";
  }
  return "?";
}

// Records every call, in order within its kind; answers nothing by itself
// (the test calls Opened, Handled and the rest when it wants to).
class RecordingHost final : public smpp::SessionHost {
 public:
  RecordingHost() = default;
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;
  ~RecordingHost() = default;

  void Open(const smpp::Login& login, std::size_t link) override {
    ++opened;
    openedLinks.push_back(link);
    openedAt.push_back(login.Host + ":" + std::to_string(login.Port));
  }
  // The last words of link 0, or of any link that had some.
  void Close(std::size_t link, std::span<const std::uint8_t> farewell) override {
    ++closed;
    if (link == 0 || !farewell.empty()) lastWords.assign(farewell.begin(), farewell.end());
  }
  void OnConnection(smpp::ConnectionEvent event) override {
    notes.push_back({KindName(event.What), std::move(event.Reason)});
  }
  void OnSubmitted(std::string smsId, std::string messageIds) override {
    notes.push_back({"Submitted", smsId + ";" + messageIds});
  }
  void OnSubmitFailed(std::string smsId, std::string reason) override {
    notes.push_back({"SubmitFailed", smsId + ";" + reason});
  }
  void OnIncoming(smpp::IncomingMessage message) override {
    incoming.push_back(std::move(message));
  }
  void OnReceipt(smpp::ReceiptReport report) override { receipts.push_back(std::move(report)); }
  void OnUnawaitedReceipt(smpp::Receipt receipt) override {
    unawaited.push_back(std::move(receipt));
  }
  void OnWarning(std::string text) override { notes.push_back({"Warning", std::move(text)}); }
  void OnError(std::string text) override { notes.push_back({"Error", std::move(text)}); }
  void OnAwaitingHandling(std::uint64_t token) override { awaiting.push_back(token); }

  int opened = 0, closed = 0;
  std::vector<std::size_t> openedLinks;
  std::vector<std::string> openedAt;  // host:port of each opening
  std::vector<std::uint8_t> lastWords;
  std::vector<std::uint64_t> awaiting;
  std::vector<Note> notes;
  std::vector<smpp::IncomingMessage> incoming;
  std::vector<smpp::ReceiptReport> receipts;
  std::vector<smpp::Receipt> unawaited;  // receipts no message of the session awaits
};

// A session with its host and clocks, logged in as admin/pw to
// smsc.example:2775. The seed fixes the reconnect jitter.
struct SessionRig {
  explicit SessionRig(const smpp::SessionSettings& settings, std::uint64_t seed = 7)
      : session(settings, host, seed, [this] { return wallNow; }) {
    session.SetLogin({"smsc.example", 2775, "admin", "pw"});
  }
  SessionRig(const SessionRig&) = delete;
  SessionRig& operator=(const SessionRig&) = delete;

  // The whole PDUs written on a link since the last call (the output is
  // taken, as the connection would take it).
  std::vector<smpp::Pdu> written(std::size_t link = 0) {
    smpp::Decoder d;
    d.Feed(session.Output(link));
    session.Output(link).clear();
    std::vector<smpp::Pdu> pdus;
    for (smpp::DecodeResult r = d.Next(); r.Status == smpp::DecodeStatus::Complete; r = d.Next()) {
      pdus.push_back(r.Pdu);
    }
    return pdus;
  }
  // A PDU from the SMSC, now.
  void feed(const smpp::Pdu& pdu, std::size_t link = 0) {
    session.Received(smpp::Encode(pdu), now, link);
  }

  // A message of that many submit_sm parts, each with the text "part".
  static smpp::OutgoingMessage message(const std::string& smsId, std::size_t parts = 1) {
    smpp::OutgoingMessage m;
    m.SmsId = smsId;
    for (std::size_t i = 0; i < parts; ++i) {
      smpp::Pdu p;
      p.CommandId = smpp::kSubmitSm;
      p.DestinationAddr = "4917012345678";
      p.ShortMessage = "part";
      const auto bytes = smpp::Encode(p);
      m.Parts.emplace_back(bytes.begin(), bytes.end());
    }
    return m;
  }
  // Hands over a message of one part without text, now.
  void submit(const std::string& smsId, const std::string& destination = "1") {
    smpp::OutgoingMessage m;
    m.SmsId = smsId;
    smpp::Pdu part;
    part.CommandId = smpp::kSubmitSm;
    part.DestinationAddr = destination;
    const auto bytes = smpp::Encode(part);
    m.Parts.emplace_back(bytes.begin(), bytes.end());
    session.Submit(std::move(m), now);
  }

  // Connects one link and answers its bind with the matching response, OK;
  // returns the bind. Throws std::out_of_range when no bind was written.
  smpp::Pdu bindOne() {
    session.Connect(now);
    session.Opened(now);
    const smpp::Pdu bind = written().at(0);
    feed(smpp::HeaderOnly(bind.CommandId | smpp::kResponseBit, bind.Sequence));
    return bind;
  }

  smpp::Clock::time_point now = smpp::Clock::time_point() + std::chrono::hours(1000);
  // The wall clock, which dates what the journal keeps; moved by hand too.
  std::chrono::system_clock::time_point wallNow =
      std::chrono::system_clock::time_point() + std::chrono::hours(500000);
  RecordingHost host;
  smpp::Session session;
};

}  // namespace session_fixture
