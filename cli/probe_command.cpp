// talvo-sms probe: a short scripted conversation with a new engine, and
// what it showed of its habits, each with the PDUs that showed it, and the
// settings that fit.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupts.h"
#include "cli/json_text.h"
#include "cli/raw_link.h"
#include "cli/transport_settings.h"
#include "common/utf8.h"
#include "component/connection_defaults.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/message_ids.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_status.h"
#include "transport/smpp/submission.h"

namespace talvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kHelp =
    "usage: talvo-sms probe --to NUMBER [--messages N] [--max-rate R] [--yes]\n"
    "                       [--report FILE.json|FILE.html] [--server HOST:PORT]\n"
    "                       [--user NAME] [--password-file FILE]\n"
    "\n"
    "Learns a new engine's habits in a short scripted conversation: which binds it\n"
    "takes (and how it answers them), how its message ids look and whether it\n"
    "repeats them, how its receipts name messages (as answered, in the other base,\n"
    "or by ids no answer gave), their form, one per split message or one per part,\n"
    "whether they come before the answers and whether intermediate ones come,\n"
    "which codings and ways of sending long texts it takes, what data_coding 0\n"
    "means to it (when the text comes back: an echoing number, or your own with a\n"
    "receiving bind), where throttling starts (climbing gently, never past\n"
    "--max-rate, 10 a second by default) and how it keeps the link alive. Each\n"
    "finding comes with the PDUs that showed it; what it could not learn is said,\n"
    "with why; last, the settings that fit, to paste into the settings file.\n"
    "It sends at most N messages (20), only to NUMBER, and says so before it\n"
    "starts; from a terminal it goes on only with --yes. It speaks plain TCP.\n"
    "Exit codes: 0 done, 3 every bind refused, 4 no connection, 130 interrupted\n"
    "(what was learnt is still printed), 2 bad arguments.\n"
    "\n"
    "example: talvo-sms probe --to +4917012345678 --messages 10 --yes\n";

// The longest wait for a bind's answer, or for one round of a message's answers. learnBinds writes
// these 5 s out in its text, so the two change together.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr auto kReceiptWait = std::chrono::seconds(15);

// One thing learnt, with the PDUs that showed it.
struct Finding {
  // Findings with the same topic must be added one after another: Print and Html write a heading
  // each time the topic changes.
  std::string Topic;
  std::string Text;
  std::vector<std::string> Evidence;
};

// One message of the script: its parts' answers and the receipts for it.
struct Sent {
  // Also the key by which learnCoding and learnReceipts find the message again, so the names given
  // in Run must match the ones looked up there.
  std::string Name;  // what it tries
  int Parts = 0;
  // One for each part, in part order; a part sent again replaces its number here.
  std::vector<std::uint32_t> Sequences;
  // Answers and AnsweredAt run in step: entry k of one belongs to entry k of the other, so both
  // must grow and shrink together.
  std::vector<smpp::Pdu> Answers;  // in the order they came
  std::vector<Clock::time_point> AnsweredAt;
  bool IntermediateAsked = false;
};

// A receipt with what ParseReceipt made of it and when it was filed; that time, set against
// AnsweredAt, shows whether it came before the answer.
struct Receipt {
  smpp::Pdu Pdu;
  smpp::Receipt Read;
  Clock::time_point At;
};

std::string shortDescription(const smpp::Pdu& pdu) {
  std::string text = smpp::Describe(pdu);
  return text.size() > 220 ? text.substr(0, 217) + "..." : text;
}

const char* bindWord(std::uint32_t command) {
  switch (command) {
    case smpp::kBindTransmitter:
      return "tx";
    case smpp::kBindReceiver:
      return "rx";
    default:
      return "trx";
  }
}

bool isBindResponse(std::uint32_t command) {
  return command == smpp::kBindTransmitterResp || command == smpp::kBindReceiverResp ||
         command == smpp::kBindTransceiverResp;
}

// Either status makes sendMessage send the part again and makes pace stop climbing, since it
// speaks of load and not of the message's form.
bool throttling(std::uint32_t status) {
  return status == smpp::ESME_RTHROTTLED || status == smpp::ESME_RMSGQFUL;
}

// Run holds the conversation and must come first; Print, Json and Html then only lay out what it
// gathered. While the links are up, file sorts the PDUs that read and waitForAnswers take in into
// m_sent, m_receipts and m_incoming; afterwards the learn methods compare those and fill
// m_findings, m_unknown and m_settings. One object serves one run, as nothing is reset.
class ProbeRun {
 public:
  ProbeRun(const TConnectionDefaults& login, std::string to, int budget, double maxRate,
           const InterruptWatcher& interrupts)
      : m_login(login),
        m_to(std::move(to)),
        m_budget(budget),
        m_maxRate(maxRate),
        m_interrupts(interrupts) {}

  int Run();
  void Print(std::ostream& out) const;
  std::string Json() const;
  // One page, nothing fetched.
  std::string Html() const;

 private:
  // Connected without an Answer means that the engine took the connection but stayed silent, which
  // is a finding; not Connected ends the whole probe.
  struct BindResult {
    std::uint32_t Asked = 0;
    bool Connected = false;
    std::optional<smpp::Pdu> Answer;
    std::string Evidence;
  };

  bool interrupted() const { return m_interrupts.Interrupted(); }
  std::optional<smpp::Pdu> bind(RawLink& link, std::uint32_t command);
  BindResult tryBind(std::uint32_t command);
  std::optional<RawLink> openBound(std::uint32_t command);
  // Reads what the engine sends for a while, filing each PDU.
  void read(RawLink& link, Clock::duration wait);
  void file(const smpp::Pdu& pdu);
  // latin1: the text goes in data_coding 3, said outright, whatever it holds.
  bool sendMessage(RawLink& link, const std::string& name, const std::u16string& text, bool ucs2,
                   smpp::LongMessages longWay, bool intermediate, bool latin1 = false);
  // Counts answers whatever their status; sendMessage takes throttled ones out again, which makes
  // the message count as unanswered until the new answer comes.
  bool answered(const Sent& s) const {
    return s.Answers.size() >= static_cast<std::size_t>(s.Parts);
  }
  void waitForAnswers(RawLink& link, Sent& s);
  void noteThrottling(const smpp::Pdu& answer);
  void pace(RawLink& link);
  void learnBinds();
  void learnIds();
  void learnReceipts();
  void learnCoding();
  void learnKeepAlive();
  void learnt(std::string topic, std::string text, std::vector<std::string> evidence = {}) {
    m_findings.push_back({std::move(topic), std::move(text), std::move(evidence)});
  }
  void unknown(std::string text) { m_unknown.push_back(std::move(text)); }
  // Joined with " = ", the very separator at which Json splits the line again.
  void set(const std::string& key, const std::string& value, const std::string& why) {
    m_settings.emplace_back(key + " = " + value, why);
  }

  // Kept by reference, like m_interrupts: the caller's objects must outlive this one.
  const TConnectionDefaults& m_login;
  const std::string m_to;
  const int m_budget;
  const double m_maxRate;
  const InterruptWatcher& m_interrupts;

  std::vector<BindResult> m_binds;
  std::vector<Sent> m_sent;
  // Indexes rather than pointers, since m_sent moves its elements as it grows. A part sent again
  // gets a second number for the same index.
  std::map<std::uint32_t, std::size_t> m_bySequence;  // our sequence -> index in m_sent
  std::vector<Receipt> m_receipts;
  std::vector<smpp::Pdu> m_incoming;  // deliver_sm that are no receipts
  int m_engineEnquireLinks = 0;
  // Empty until Run asks, false once it has asked, true when file sees the answer.
  std::optional<bool> m_enquireAnswered;
  std::string m_enquireEvidence;
  bool m_dropped = false;
  Clock::time_point m_start = Clock::now();
  std::optional<double> m_throttledAt;  // messages a second
  std::string m_throttleEvidence;
  double m_fastestPaced = 0;       // messages a second, in the fastest group sent
  std::size_t m_fastestGroup = 0;  // and how many messages went at that rate
  int m_messagesSent = 0;
  Clock::time_point m_lastHeard = Clock::now();  // the engine's last PDU
  std::vector<Clock::time_point> m_sendTimes;    // of every submit_sm

  std::vector<Finding> m_findings;
  std::vector<std::string> m_unknown;
  std::vector<std::pair<std::string, std::string>> m_settings;  // line, why
};

// Binds a new link as command asks, with the settings' login: the answer
// to the bind, if one came in time.
std::optional<smpp::Pdu> ProbeRun::bind(RawLink& link, std::uint32_t command) {
  smpp::Pdu bind;
  bind.CommandId = command;
  bind.SystemId = m_login.UserName;
  bind.Password = m_login.UserPassword;
  const std::uint32_t sequence = link.Send(bind);
  const auto deadline = Clock::now() + kAnswerWait;
  while (Clock::now() < deadline && !link.Closed() && !interrupted()) {
    const auto pdu = link.Next(deadline - Clock::now());
    // Only a response with our own sequence counts; anything else that arrives meanwhile is
    // dropped. The command id is not compared, so an engine that answers with another bind's
    // response is still heard, and learnBinds can tell of it.
    if (pdu && pdu->Sequence == sequence && pdu->IsResponse()) return pdu;
  }
  return std::nullopt;
}

ProbeRun::BindResult ProbeRun::tryBind(std::uint32_t command) {
  BindResult result;
  result.Asked = command;
  Socket socket = ConnectTo(m_login.ServerIP, std::to_string(m_login.ServerPort));
  if (!socket) return result;
  result.Connected = true;
  RawLink link(std::move(socket));
  result.Answer = bind(link, command);
  if (result.Answer) result.Evidence = shortDescription(*result.Answer);
  // Only a bound session is taken down with unbind; the one second leaves room for the answer
  // before the link goes out of scope and the next bind is tried.
  if (result.Answer && result.Answer->CommandStatus == smpp::ESME_ROK) {
    link.Send(smpp::HeaderOnly(smpp::kUnbind, 0));
    link.Next(std::chrono::seconds(1));
  }
  return result;
}

std::optional<RawLink> ProbeRun::openBound(std::uint32_t command) {
  Socket socket = ConnectTo(m_login.ServerIP, std::to_string(m_login.ServerPort));
  if (!socket) return std::nullopt;
  RawLink link(std::move(socket));
  const auto answer = bind(link, command);
  if (!answer || answer->CommandStatus != smpp::ESME_ROK) return std::nullopt;
  return link;
}

// The one place where PDUs are sorted, so that a receipt or an incoming message arriving while an
// answer is awaited is kept. Kinds not named here are passed over, though they still move
// m_lastHeard.
void ProbeRun::file(const smpp::Pdu& pdu) {
  m_lastHeard = Clock::now();
  if (pdu.CommandId == smpp::kEnquireLink) {
    ++m_engineEnquireLinks;
    return;
  }
  if (pdu.CommandId == smpp::kEnquireLinkResp) {
    m_enquireAnswered = true;
    m_enquireEvidence = shortDescription(pdu);
    return;
  }
  if (pdu.CommandId == smpp::kDeliverSm) {
    if (smpp::IsReceipt(pdu)) {
      if (const auto read = smpp::ParseReceipt(pdu)) {
        m_receipts.push_back({pdu, *read, Clock::now()});
      }
    } else {
      m_incoming.push_back(pdu);
    }
    return;
  }
  // A generic_nack counts as an answer too, provided it carries a sequence of ours; otherwise an
  // engine that nacks would look silent.
  if (pdu.CommandId == smpp::kSubmitSmResp || pdu.CommandId == smpp::kGenericNack) {
    const auto it = m_bySequence.find(pdu.Sequence);
    if (it == m_bySequence.end()) return;
    Sent& s = m_sent[it->second];
    s.Answers.push_back(pdu);
    s.AnsweredAt.push_back(Clock::now());
  }
}

void ProbeRun::read(RawLink& link, Clock::duration wait) {
  const auto deadline = Clock::now() + wait;
  while (Clock::now() < deadline && !link.Closed() && !interrupted()) {
    // Slices of at most 100 ms let an interrupt or a closed link be noticed soon, however long the
    // wait.
    if (const auto pdu = link.Next(
            std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(100)))) {
      file(*pdu);
    }
  }
  if (link.Closed()) m_dropped = true;
}

bool ProbeRun::sendMessage(RawLink& link, const std::string& name, const std::u16string& text,
                           bool ucs2, smpp::LongMessages longWay, bool intermediate, bool latin1) {
  // The budget counts messages, not parts: a long text in two parts takes one from it.
  if (m_messagesSent >= m_budget || interrupted() || link.Closed()) return false;
  smpp::TextMessage message;
  message.SmsId = name;
  message.Recipient = m_to;
  message.Text = text;
  message.Ucs2 = ucs2;
  smpp::SubmitSettings settings;
  settings.Receipts =
      intermediate ? smpp::ReceiptRequest::FinalAndIntermediate : smpp::ReceiptRequest::Final;
  settings.Coding.Long = longWay;
  auto prepared =
      smpp::PrepareSubmission(message, static_cast<std::uint16_t>(m_messagesSent + 1), settings);
  // A text that PrepareSubmission turns down becomes a line under what was not learnt and, as
  // m_messagesSent rises only below, costs nothing of the budget.
  if (const auto* refusal = std::get_if<std::string>(&prepared)) {
    unknown(name + ": not sent (" + *refusal + ")");
    return false;
  }
  ++m_messagesSent;
  Sent sent;
  sent.Name = name;
  sent.IntermediateAsked = intermediate;
  const auto& parts = std::get<smpp::OutgoingMessage>(prepared).Parts;
  sent.Parts = static_cast<int>(parts.size());
  const std::size_t index = m_sent.size();
  // Filed before the first part goes, so the entry that m_bySequence will point to exists when an
  // answer comes.
  m_sent.push_back(sent);
  std::vector<smpp::Pdu> pdus;
  for (const std::string& part : parts) {
    // The prepared parts are encoded octets; decoded again, they can be altered and sent by
    // RawLink, which returns the sequence number that answers are matched by.
    const auto decoded =
        smpp::DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    smpp::Pdu pdu = decoded.Pdu;
    // Each UTF-16 unit becomes one octet, so the text must stay below U+0100; it must also fit one
    // part, since every part would get the whole of it. U+00A3 gives the octet 0xA3.
    if (latin1) {
      pdu.DataCoding = smpp::kCodingLatin1;
      pdu.ShortMessage.clear();
      for (const char16_t c : text) pdu.ShortMessage += static_cast<char>(c);
    }
    pdus.push_back(pdu);
    const std::uint32_t sequence = link.Send(pdu);
    if (!sequence) return false;
    m_sent[index].Sequences.push_back(sequence);
    m_bySequence[sequence] = index;
    m_sendTimes.push_back(Clock::now());
  }
  waitForAnswers(link, m_sent[index]);
  // Throttled: noted (where it started), then the part goes again after a
  // pause, as the client would send it, so that what the script tries is
  // still learnt.
  for (int tries = 0; tries < 3 && !interrupted() && !link.Closed(); ++tries) {
    Sent& s = m_sent[index];
    std::vector<std::size_t> again;
    // Throttled answers are taken out, which leaves fewer answers than Parts, so waitForAnswers
    // below waits for the new ones. The index stays put after an erase, because the next answer
    // has slid into its place. When the second of two parts is throttled, one answer stays, again
    // holds 1, and only that part goes out anew.
    for (std::size_t a = 0; a < s.Answers.size();) {
      if (!throttling(s.Answers[a].CommandStatus)) {
        ++a;
        continue;
      }
      noteThrottling(s.Answers[a]);
      const auto part = std::find(s.Sequences.begin(), s.Sequences.end(), s.Answers[a].Sequence);
      if (part != s.Sequences.end())
        again.push_back(static_cast<std::size_t>(part - s.Sequences.begin()));
      s.Answers.erase(s.Answers.begin() + static_cast<std::ptrdiff_t>(a));
      s.AnsweredAt.erase(s.AnsweredAt.begin() + static_cast<std::ptrdiff_t>(a));
    }
    if (again.empty()) break;
    // A read rather than a sleep: receipts and late answers that come in the pause are filed.
    read(link, std::chrono::seconds(1));
    for (const std::size_t k : again) {
      const std::uint32_t sequence = link.Send(pdus[k]);
      if (!sequence) return false;
      m_sent[index].Sequences[k] = sequence;
      m_bySequence[sequence] = index;
      m_sendTimes.push_back(Clock::now());
    }
    waitForAnswers(link, m_sent[index]);
  }
  return true;
}

// The first throttling answer: the rate it came at, over the last second.
void ProbeRun::noteThrottling(const smpp::Pdu& answer) {
  if (m_throttledAt) return;
  const auto since = Clock::now() - std::chrono::seconds(1);
  // Counts the submit_sm of the second before now, parts and repeats singly: five of them give 5 a
  // second. Only the first call leaves a value, so sending again does not shift it.
  m_throttledAt = static_cast<double>(
      std::count_if(m_sendTimes.begin(), m_sendTimes.end(), [&](auto t) { return t >= since; }));
  m_throttleEvidence = shortDescription(answer);
}

// Returns when every part has an answer, after 5 s, on an interrupt or when the link closes; the
// caller must look at Answers to know which. s refers into m_sent, which nothing enlarges while
// this runs: file only adds to entries already there, and that is how s fills.
void ProbeRun::waitForAnswers(RawLink& link, Sent& s) {
  const auto deadline = Clock::now() + kAnswerWait;
  while (!answered(s) && Clock::now() < deadline && !link.Closed() && !interrupted()) {
    if (const auto pdu = link.Next(deadline - Clock::now())) file(*pdu);
  }
}

// Climbs gently: groups of 1, 2, 4... messages, each group faster, never
// past --max-rate, and stops at the first throttling answer.
void ProbeRun::pace(RawLink& link) {
  if (m_throttledAt) return;  // found already, by the script's messages
  // Doubled before the first group, so the climb starts at 2 a second if the cap allows. With the
  // defaults and all seven script messages sent, 13 remain: 1 at 2 a second, 2 at 4, 4 at 8, then
  // 6 of a group of 8 at 10, the cap.
  double rate = 1;
  for (int group = 1; m_messagesSent < m_budget && !interrupted() && !link.Closed(); group *= 2) {
    rate = std::min(rate * 2, m_maxRate);
    const auto gap =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const std::size_t first = m_sent.size();
    const auto started = Clock::now();
    for (int i = 0; i < group && m_messagesSent < m_budget; ++i) {
      // Each message has its own moment counted from the group's start, so the time spent sending
      // does not add up: at 8 a second they go at 0, 125, 250 and 375 ms.
      std::this_thread::sleep_until(started + gap * i);
      // The prefix matters: Run leaves out names that begin with it when it counts the receipts to
      // await, as these messages ask for none.
      const std::string name = "pace-" + std::to_string(m_sent.size() + 1);
      if (m_messagesSent >= m_budget) break;
      smpp::TextMessage message;
      message.SmsId = name;
      message.Recipient = m_to;
      message.Text = u"Talvo probe: pace";
      smpp::SubmitSettings settings;
      settings.Receipts = smpp::ReceiptRequest::None;
      auto prepared = smpp::PrepareSubmission(
          message, static_cast<std::uint16_t>(m_messagesSent + 1), settings);
      if (!std::holds_alternative<smpp::OutgoingMessage>(prepared)) return;
      ++m_messagesSent;
      Sent sent;
      sent.Name = name;
      sent.Parts = 1;
      const std::string& part = std::get<smpp::OutgoingMessage>(prepared).Parts.front();
      const std::uint32_t sequence =
          link.Send(smpp::DecodeOne(
                        std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()))
                        .Pdu);
      if (!sequence) return;
      m_sendTimes.push_back(Clock::now());
      sent.Sequences.push_back(sequence);
      // The size now is the index the message gets from the push_back that follows; taken after
      // it, the answers would be filed under an entry that is not there.
      m_bySequence[sequence] = m_sent.size();
      m_sent.push_back(std::move(sent));
    }
    // Answers are read only once the whole group is out, so that waiting for them does not slow
    // the rate being tried.
    for (std::size_t i = first; i < m_sent.size(); ++i) waitForAnswers(link, m_sent[i]);
    if (rate >= m_fastestPaced) {
      m_fastestPaced = rate;
      m_fastestGroup = m_sent.size() - first;
    }
    for (std::size_t i = first; i < m_sent.size(); ++i) {
      for (const auto& answer : m_sent[i].Answers) {
        if (throttling(answer.CommandStatus)) {
          noteThrottling(answer);
          return;
        }
      }
    }
    if (rate >= m_maxRate && group > 1) {
      // At the cap: one more group there says nothing new.
      if (m_messagesSent >= m_budget) return;
    }
  }
}

// The trial binds come first, on links of their own; the script then runs on the best bind taken,
// and most conclusions wait until the links are unbound and all the evidence is in.
int ProbeRun::Run() {
  for (const std::uint32_t command :
       {smpp::kBindTransceiver, smpp::kBindTransmitter, smpp::kBindReceiver}) {
    if (interrupted()) break;
    m_binds.push_back(tryBind(command));
    if (!m_binds.back().Connected) {
      std::cerr << "talvo-sms probe: no connection to " << m_login.ServerIP << ":"
                << m_login.ServerPort << "\n";
      return kExitNoConnection;
    }
  }
  learnBinds();
  auto accepted = [&](std::uint32_t command) {
    for (const auto& b : m_binds) {
      if (b.Asked == command && b.Answer && b.Answer->CommandStatus == smpp::ESME_ROK) return true;
    }
    return false;
  };
  std::optional<RawLink> main, receiver;
  // A transceiver bind both sends and receives, so it is preferred; failing that, receipts need a
  // receiver link beside the transmitter.
  if (accepted(smpp::kBindTransceiver)) {
    main = openBound(smpp::kBindTransceiver);
  } else if (accepted(smpp::kBindTransmitter)) {
    main = openBound(smpp::kBindTransmitter);
    if (accepted(smpp::kBindReceiver)) receiver = openBound(smpp::kBindReceiver);
  }
  if (!main) {
    // Nothing was sent, so learnIds only notes that no message was accepted. A receiver bind that
    // was taken still counts as a login that worked.
    learnIds();
    if (interrupted()) return kExitInterrupted;
    return accepted(smpp::kBindReceiver) ? kExitOk : kExitLoginRefused;
  }
  // Our own keep-alive, answered or not.
  m_enquireAnswered = false;
  main->Send(smpp::HeaderOnly(smpp::kEnquireLink, 0));
  read(*main, std::chrono::milliseconds(500));

  // With its prefix the text has more than 170 characters, past the 160 that one GSM 7-bit message
  // holds, so it cannot go as a single plain message.
  const std::u16string longText(170, u'x');
  // The order decides what a small budget buys: with --messages 3 the script ends after UCS-2, and
  // learnCoding tells the rest as not tried.
  sendMessage(*main, "gsm, final and intermediate receipts", u"Talvo probe 1", false,
              smpp::LongMessages::Udh8, true);
  sendMessage(*main, "gsm, final receipt", u"Talvo probe 2", false, smpp::LongMessages::Udh8,
              false);
  sendMessage(*main, "UCS-2", u"Talvo probe 3 \u20AC", true, smpp::LongMessages::Udh8, false);
  // Latin-1 said outright (data_coding 3): how it comes back, when it does,
  // tells what data_coding 0 means to the engine.
  // '£' and 'é' are in both alphabets, under other codes.
  sendMessage(*main, "Latin-1", u"Talvo probe 4 \u00A3\u00E9", false, smpp::LongMessages::Udh8,
              false, true);
  sendMessage(*main, "long, udh8", u"udh8 " + longText, false, smpp::LongMessages::Udh8, false);
  sendMessage(*main, "long, sar", u"sar " + longText, false, smpp::LongMessages::Sar, false);
  sendMessage(*main, "long, payload", u"payload " + longText, false, smpp::LongMessages::Payload,
              false);
  pace(*main);

  // The receipts: until each message has its final one, or for a while.
  const auto deadline = Clock::now() + kReceiptWait;
  // Counts receipts that carry a final outcome. ENROUTE adds 0, and so does a state for which
  // ReceiptOutcome gives nothing.
  auto finals = [&] {
    std::size_t n = 0;
    for (const auto& r : m_receipts) {
      const auto outcome = smpp::ReceiptOutcome(r.Read.State);
      n += outcome && *outcome != smpp::DeliveryOutcome::EnRoute;
    }
    return n;
  };
  std::size_t awaited = 0;
  for (const auto& s : m_sent) awaited += s.Name.rfind("pace-", 0) == 0 ? 0 : 1;
  while (Clock::now() < deadline && !interrupted()) {
    // With a transmitter and a receiver, the receipts come over the second link, so both are read
    // by turns, in short spells.
    if (receiver) read(*receiver, std::chrono::milliseconds(100));
    read(*main, std::chrono::milliseconds(200));
    // Every message has its final receipt, and the engine has gone quiet
    // (the other parts' receipts of a split message come close together).
    if (finals() >= awaited && Clock::now() - m_lastHeard > std::chrono::seconds(2)) break;
    if (m_dropped) break;
  }
  // A little longer, for receipts of split messages' other parts.
  if (!interrupted()) read(*main, std::chrono::seconds(1));
  for (RawLink* link : {&*main, receiver ? &*receiver : nullptr}) {
    if (link && !link->Closed()) {
      link->Send(smpp::HeaderOnly(smpp::kUnbind, 0));
      link->Next(std::chrono::seconds(1));
    }
  }
  learnIds();
  learnReceipts();
  learnCoding();
  learnKeepAlive();
  return interrupted() ? kExitInterrupted : kExitOk;
}

void ProbeRun::learnBinds() {
  std::vector<std::string> taken;
  for (const auto& b : m_binds) {
    const std::string asked = smpp::CommandName(b.Asked);
    if (!b.Answer) {
      learnt("binds", std::string(bindWord(b.Asked)) + ": no answer within 5 s");
      continue;
    }
    const bool ok = b.Answer->CommandStatus == smpp::ESME_ROK;
    std::string text = std::string(bindWord(b.Asked)) + ": " +
                       (ok ? "accepted" : "refused, " + smpp::StatusText(b.Answer->CommandStatus));
    // The expected response is the request's id with the response bit set: bind_transceiver,
    // 0x00000009, calls for 0x80000009. Another bind's response is told, but the bind still counts
    // as accepted.
    if (ok && isBindResponse(b.Answer->CommandId) &&
        b.Answer->CommandId != (b.Asked | smpp::kResponseBit)) {
      text +=
          "; answered with " + smpp::CommandName(b.Answer->CommandId) + " (the client takes it)";
    }
    learnt("binds", text, {b.Evidence});
    if (ok) taken.push_back(bindWord(b.Asked));
  }
  auto has = [&](const char* w) { return std::find(taken.begin(), taken.end(), w) != taken.end(); };
  if (has("trx")) {
    set("bind", "trx", "the engine takes transceiver binds");
  } else if (has("tx") && has("rx")) {
    set("bind", "tx+rx", "no transceiver bind; a transmitter and a receiver");
  } else if (has("tx")) {
    set("bind", "tx", "only transmitter binds: no receipt or incoming message can come");
  } else if (has("rx")) {
    set("bind", "rx", "only receiver binds: nothing can be sent");
  }
}

void ProbeRun::learnIds() {
  std::vector<std::string> ids;
  std::vector<std::string> evidence;
  std::map<std::string, int> seen;
  std::vector<std::string> repeated;
  for (const auto& s : m_sent) {
    for (const auto& a : s.Answers) {
      // Refusals and blank ids say nothing of the form and would upset the lengths below: a blank
      // one would make the shortest 0.
      if (a.CommandStatus != smpp::ESME_ROK || a.MessageId.empty()) continue;
      ids.push_back(a.MessageId);
      if (evidence.size() < 2) evidence.push_back(shortDescription(a));
      // Compared with 2 after the increase, so an id given three or more times is listed just
      // once. The key is the canonical form: two spellings that CanonicalId makes equal count as
      // one id.
      if (++seen[smpp::CanonicalId(a.MessageId)] == 2) repeated.push_back(a.MessageId);
    }
  }
  if (ids.empty()) {
    unknown("message ids: no message was accepted");
    return;
  }
  static const std::regex uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  // The two all-flags start true and fall at the first id that breaks them; the others start false
  // and rise at the first that shows them. ids is not empty here, so shortest and longest get real
  // values.
  bool allUuid = true, allDigits = true, upper = false, lower = false, padded = false;
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& id : ids) {
    allUuid = allUuid && std::regex_match(id, uuid);
    allDigits =
        allDigits && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    upper = upper || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    lower = lower || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    padded = padded || (id.size() > 1 && id.front() == '0');
    shortest = std::min(shortest, id.size());
    longest = std::max(longest, id.size());
  }
  // The first test that holds names the form, so decimal is said only when every id is all digits.
  // Ids like 0A3F give "hex, upper case, padded with zeros, 4 characters".
  std::string form = allUuid          ? "UUIDs"
                     : allDigits      ? "decimal"
                     : upper && lower ? "hex, mixed case"
                     : upper          ? "hex, upper case"
                                      : "hex, lower case";
  if (!allUuid && padded) form += ", padded with zeros";
  form += shortest == longest
              ? ", " + std::to_string(longest) + " characters"
              : ", " + std::to_string(shortest) + " to " + std::to_string(longest) + " characters";
  learnt("message ids", "answers give " + form, evidence);
  if (!repeated.empty()) {
    learnt("message ids",
           "the engine gives one id to several messages (" + repeated.front() +
               "): no receipt can tell those messages apart, and the client awaits none for them",
           {});
  }
}

void ProbeRun::learnReceipts() {
  if (m_receipts.empty()) {
    unknown("receipts: none came within " + std::to_string(kReceiptWait.count()) +
            " s (none asked for reaches a transmitter-only bind, or the engine sends none)");
    return;
  }
  // Which answer each receipt names, and how.
  int exact = 0, otherBase = 0, foreign = 0, text = 0, tlv = 0, before = 0;
  bool enroute = false;
  std::vector<std::string> exactEvidence, otherEvidence, foreignEvidence;
  std::map<std::size_t, int> finalsPerMessage;
  for (const auto& r : m_receipts) {
    const bool hasText = r.Pdu.ShortMessage.find("id:") != std::string::npos;
    const bool hasTlv = r.Pdu.FindTlv(smpp::kTagReceiptedMessageId) != nullptr;
    text += hasText;
    tlv += hasTlv;
    const auto outcome = smpp::ReceiptOutcome(r.Read.State);
    if (outcome == smpp::DeliveryOutcome::EnRoute) enroute = true;
    // The receipt's id is brought to canonical form once and then held against each answer's
    // readings: the first is the id as given, any further ones its reading in the other base, as
    // 1A told as 26.
    const std::string id = smpp::CanonicalId(r.Read.MessageId);
    bool matched = false;
    // The search stops at the first answer that fits, so each receipt is counted once: as exact,
    // otherBase or foreign.
    for (std::size_t i = 0; i < m_sent.size() && !matched; ++i) {
      for (std::size_t k = 0; k < m_sent[i].Answers.size() && !matched; ++k) {
        const auto& answer = m_sent[i].Answers[k];
        if (answer.MessageId.empty()) continue;
        const auto readings = smpp::CanonicalReadings(answer.MessageId);
        if (readings.empty()) continue;
        if (readings.front() == id) {
          ++exact;
          if (exactEvidence.empty())
            exactEvidence = {shortDescription(answer), shortDescription(r.Pdu)};
        } else if (std::find(readings.begin() + 1, readings.end(), id) != readings.end()) {
          ++otherBase;
          if (otherEvidence.empty())
            otherEvidence = {shortDescription(answer), shortDescription(r.Pdu)};
        } else {
          continue;
        }
        matched = true;
        if (r.At < m_sent[i].AnsweredAt[k]) ++before;
        // Counted by message, not by part, so a text in two parts can reach 2 here. ENROUTE is
        // left out, since another receipt may follow it.
        if (outcome && *outcome != smpp::DeliveryOutcome::EnRoute) ++finalsPerMessage[i];
      }
    }
    if (!matched) {
      ++foreign;
      if (foreignEvidence.empty()) foreignEvidence = {shortDescription(r.Pdu)};
    }
  }
  const std::string form = text && tlv && text == tlv ? "the text and the TLVs"
                           : text && !tlv             ? "the text only"
                           : tlv && !text             ? "the TLVs only"
                                                      : "the text or the TLVs, by receipt";
  learnt("receipts",
         std::to_string(m_receipts.size()) + " came; they say what they say in " + form);
  // One of the two fixed readings is proposed only when every receipt agreed on it.
  if (exact && !otherBase && !foreign) {
    learnt("receipts", "they name messages by the id the answer gave", exactEvidence);
    set("receipt_ids", "as_given", "receipts name the answers' ids as given");
  } else if (otherBase && !exact && !foreign) {
    learnt("receipts", "they name messages by the answer's id in the other base (hex and decimal)",
           otherEvidence);
    set("receipt_ids", "other_base", "receipts write the answers' ids in the other base");
  } else if (exact || otherBase) {
    learnt("receipts", "some name the answer's id as given, some in the other base", exactEvidence);
    set("receipt_ids", "learn", "the readings differ by receipt");
  }
  if (foreign) {
    learnt("receipts",
           std::to_string(foreign) +
               " named ids that no answer gave: no setting lets the client match them, and "
               "it tells them as receipts that matched no message",
           foreignEvidence);
  }
  if (before)
    learnt("receipts", std::to_string(before) +
                           " came before their message's answer (the client holds such receipts)");
  // The split message (udh8): one receipt, or one a part.
  for (std::size_t i = 0; i < m_sent.size(); ++i) {
    if (m_sent[i].Name != "long, udh8" || m_sent[i].Parts < 2) continue;
    // operator[] gives 0 for a message without final receipts. With two parts, two finals mean one
    // a part, one means one for the whole, and none leaves the matter open.
    const int finalsForIt = finalsPerMessage[i];
    if (finalsForIt >= m_sent[i].Parts) {
      learnt("receipts", "a split message gets a receipt for each part");
      set("split_receipts", "per_part", "a receipt for each part of a split message");
    } else if (finalsForIt == 1) {
      learnt("receipts", "a split message gets one receipt, for one of its parts");
      set("split_receipts", "one", "one receipt for a whole split message");
    } else {
      unknown("receipts of split messages: none came for the split message");
    }
  }
  // Only the first script message asks for them; if it never went, their absence proves nothing
  // and nothing is said.
  const bool asked =
      std::any_of(m_sent.begin(), m_sent.end(), [](const Sent& s) { return s.IntermediateAsked; });
  if (asked) {
    learnt("receipts", enroute ? "intermediate receipts (ENROUTE) come when asked for"
                               : "no intermediate receipt came, though one was asked for");
  }
}

void ProbeRun::learnCoding() {
  // A split message counts as refused when any answer to it was an error: the first such answer is
  // returned, else the first of all. The pointer leads into m_sent, which no longer changes. Empty
  // means that there is no answer to judge by.
  auto statusOf = [&](const std::string& name) -> std::optional<const smpp::Pdu*> {
    for (const auto& s : m_sent) {
      if (s.Name == name && !s.Answers.empty()) {
        for (const auto& a : s.Answers) {
          if (a.CommandStatus != smpp::ESME_ROK) return &a;
        }
        return &s.Answers.front();
      }
    }
    return std::nullopt;
  };
  // Three results: true for accepted, false for refused, empty for not tried. Callers must test
  // for a value first, or a form that was never tried would pass for a refused one.
  auto said = [&](const std::string& name, const std::string& what) {
    const auto status = statusOf(name);
    if (!status) {
      unknown(what + ": not tried (--messages, or no answer)");
      return std::optional<bool>();
    }
    const bool ok = (*status)->CommandStatus == smpp::ESME_ROK;
    learnt("coding",
           what + (ok ? ": accepted" : ": refused, " + smpp::StatusText((*status)->CommandStatus)),
           {shortDescription(**status)});
    return std::optional<bool>(ok);
  };
  said("UCS-2", "UCS-2 (data_coding 8)");
  const auto latin1 = said("Latin-1", "Latin-1 (data_coding 3)");
  if (latin1)
    set("latin1", *latin1 ? "on" : "off",
        *latin1 ? "data_coding 3 is taken" : "data_coding 3 is refused");
  const auto udh8 = said("long, udh8", "long texts in parts with an 8-bit concatenation header");
  const auto sar = said("long, sar", "long texts in parts with sar TLVs");
  const auto payload = said("long, payload", "long texts whole, in message_payload");
  // Preferred in this order; a form that was refused or not tried gives way to the next, and if
  // none was taken no setting is written.
  if (udh8 && *udh8) {
    set("long_messages", "udh8", "parts with an 8-bit concatenation header are taken");
  } else if (sar && *sar) {
    set("long_messages", "sar", "parts with sar TLVs are taken");
  } else if (payload && *payload) {
    set("long_messages", "payload", "message_payload is taken");
  }
  // What came back of the Latin-1 text, in data_coding 0, names the
  // engine's default alphabet: '£' is 0x01 in GSM 7-bit, 0xA3 in Latin-1.
  for (const auto& in : m_incoming) {
    // Reading it as Latin-1 serves only to find the text: "probe 4" has the same octets in GSM
    // 7-bit, ASCII and Latin-1. The verdict below comes from the coding and the raw octets.
    const std::u16string text = smpp::ReadIncoming(in, smpp::DefaultAlphabet::Latin1).Text;
    if (text.find(u"probe 4") == std::u16string::npos) continue;
    const std::string& octets = in.ShortMessage;
    if (in.DataCoding == smpp::kCodingUcs2) {
      learnt("coding",
             "the '\u00A3' sent as Latin-1 came back only in UCS-2: data_coding 0 has no '\u00A3' "
             "here (ASCII)",
             {shortDescription(in)});
      set("default_alphabet", "ascii", "data_coding 0 carries no '\u00A3': plain ASCII");
      return;
    }
    // Octets in a named coding, such as 3 again, show how the engine passes a text on, not how it
    // reads data_coding 0.
    if (in.DataCoding != 0) {
      unknown("what data_coding 0 means: the text came back as it went, in data_coding " +
              std::to_string(in.DataCoding) + ", which says nothing of it");
      return;
    }
    // The text sent ends in '£é': that is 0x01 0x05 in GSM 7-bit and 0xA3 0xE9 in Latin-1.
    const bool gsm = octets.find('\x01') != std::string::npos;
    const bool latin = octets.find('\xA3') != std::string::npos;
    if (gsm || latin) {
      learnt("coding",
             std::string("data_coding 0 is ") + (gsm ? "GSM 7-bit" : "Latin-1") +
                 " here: the '\u00A3' sent as Latin-1 came back as " + (gsm ? "0x01" : "0xA3"),
             {shortDescription(in)});
      set("default_alphabet", gsm ? "gsm7" : "latin1",
          gsm ? "data_coding 0 is GSM 7-bit" : "data_coding 0 is Latin-1");
    } else {
      learnt("coding",
             "data_coding 0 is neither GSM 7-bit nor Latin-1 here (the '\u00A3' was lost)",
             {shortDescription(in)});
      set("default_alphabet", "ascii", "data_coding 0 carries no '\u00A3': plain ASCII");
    }
    return;
  }
  unknown(
      "what data_coding 0 means: the text never came back (probe an echoing number, or your "
      "own with a receiving bind)");
}

void ProbeRun::learnKeepAlive() {
  const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
  char span[32];
  std::snprintf(span, sizeof span, "%.0f s", seconds);
  if (m_enquireAnswered) {
    if (*m_enquireAnswered) {
      learnt("keep-alive", "the engine answers enquire_link", {m_enquireEvidence});
      set("enquire_link_ms", "30000", "the engine answers ours");
    } else {
      learnt("keep-alive", "the engine left our enquire_link unanswered");
      set("enquire_link_ms", "0",
          "the engine answers no enquire_link: asking would take the link for dead");
    }
  }
  learnt("keep-alive", m_engineEnquireLinks
                           ? "the engine sent " + std::to_string(m_engineEnquireLinks) +
                                 " enquire_link in " + span
                           : std::string("the engine sent no enquire_link in ") + span);
  if (m_dropped) {
    learnt("keep-alive", std::string("the engine closed the link during the probe, after ") + span);
  } else {
    unknown(std::string("whether an idle link is dropped: it stayed up for the probe's ") + span);
  }
  if (m_throttledAt) {
    char rate[64];
    // The rate proposed below leaves a fifth of room: throttling at 10 a second gives 8.
    // Truncation would make 0 of a rate of 1, so max holds the setting at 1 or more.
    std::snprintf(rate, sizeof rate, "%.0f", *m_throttledAt);
    learnt("pace", std::string("throttling started at about ") + rate + " messages a second",
           {m_throttleEvidence});
    set("max_rate", std::to_string(std::max(1, static_cast<int>(*m_throttledAt * 0.8))),
        "below where throttling started");
  } else if (m_fastestPaced > 0) {
    // No max_rate is proposed here, as the fastest rate tried is only a lower bound.
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f", m_fastestPaced);
    unknown(std::string("where throttling starts: no throttling answer up to ") + rate +
            " messages a second (" + std::to_string(m_fastestGroup) +
            " messages at that rate; raise --max-rate or --messages to climb further)");
  } else {
    unknown("where throttling starts: no message was left for it (--messages)");
  }
}

void ProbeRun::Print(std::ostream& out) const {
  std::string topic;
  for (const auto& f : m_findings) {
    if (f.Topic != topic) out << f.Topic << "\n";
    topic = f.Topic;
    out << "  " << f.Text << "\n";
    for (const auto& e : f.Evidence) {
      if (!e.empty()) out << "      " << e << "\n";
    }
  }
  if (!m_unknown.empty()) {
    out << "not learnt\n";
    for (const auto& u : m_unknown) out << "  " << u << "\n";
  }
  out << "\nsettings that fit (paste into the settings file):\n[transport]\n";
  for (const auto& [line, why] : m_settings) out << "# " << why << "\n" << line << "\n";
}

std::string ProbeRun::Json() const {
  std::ostringstream o;
  o << "{\n  \"engine\": "
    << JsonString(m_login.ServerIP + ":" + std::to_string(m_login.ServerPort))
    << ",\n  \"messages_sent\": " << m_messagesSent << ",\n  \"findings\": [";
  for (std::size_t i = 0; i < m_findings.size(); ++i) {
    const Finding& f = m_findings[i];
    o << (i ? ",\n    " : "\n    ") << "{\"topic\": " << JsonString(f.Topic)
      << ", \"text\": " << JsonString(f.Text) << ", \"evidence\": [";
    for (std::size_t k = 0; k < f.Evidence.size(); ++k)
      o << (k ? ", " : "") << JsonString(f.Evidence[k]);
    o << "]}";
  }
  o << "\n  ],\n  \"not_learnt\": [";
  for (std::size_t i = 0; i < m_unknown.size(); ++i)
    o << (i ? ", " : "") << JsonString(m_unknown[i]);
  o << "],\n  \"settings\": {";
  for (std::size_t i = 0; i < m_settings.size(); ++i) {
    const std::string& line = m_settings[i].first;
    // set writes key, " = " and value, so the separator is found and the 3 skips it: "bind = trx"
    // gives bind and trx.
    const auto eq = line.find(" = ");
    o << (i ? ", " : "") << JsonString(line.substr(0, eq)) << ": "
      << JsonString(line.substr(eq + 3));
  }
  o << "}\n}\n";
  return o.str();
}

std::string ProbeRun::Html() const {
  std::ostringstream o;
  const std::string engine = m_login.ServerIP + ":" + std::to_string(m_login.ServerPort);
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>talvo-sms probe: "
    << HtmlText(engine) << "</title><style>body{font-family:sans-serif;margin:2em;color:#222}"
    << "pre{background:#f4f4f4;padding:.4em;white-space:pre-wrap}.evidence{font-size:12px}"
    << "</style></head><body>\n<h1>Probe of " << HtmlText(engine) << "</h1>\n<p>" << m_messagesSent
    << " messages sent, all to " << HtmlText(m_to) << ".</p>\n";
  std::string topic;
  for (const auto& f : m_findings) {
    // A new topic closes the list of the one before; the first has none to close. The last list is
    // closed after the loop, and only if one was opened.
    if (f.Topic != topic)
      o << (topic.empty() ? "" : "</ul>\n") << "<h2>" << HtmlText(f.Topic) << "</h2><ul>";
    topic = f.Topic;
    o << "<li>" << HtmlText(f.Text);
    for (const auto& e : f.Evidence) {
      if (!e.empty()) o << "<pre class=\"evidence\">" << HtmlText(e) << "</pre>";
    }
    o << "</li>";
  }
  if (!topic.empty()) o << "</ul>\n";
  if (!m_unknown.empty()) {
    o << "<h2>Not learnt</h2><ul>";
    for (const auto& u : m_unknown) o << "<li>" << HtmlText(u) << "</li>";
    o << "</ul>\n";
  }
  o << "<h2>Settings that fit</h2><pre>[transport]\n";
  for (const auto& [line, why] : m_settings)
    o << "# " << HtmlText(why) << "\n" << HtmlText(line) << "\n";
  o << "</pre>\n</body></html>\n";
  return o.str();
}

}  // namespace

int Probe(int argc, char** argv, int first, const InterruptWatcher& interrupts) {
  const Arguments args = ParseArguments(
      argc, argv, first,
      {"to", "messages", "max-rate", "report", "server", "user", "password-file"}, {"help", "yes"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (!args.Positional.empty()) throw EUsage("probe takes options only");
  if (!args.Has("to")) throw EUsage("probe needs --to NUMBER: the one number it may send to");
  const std::string to = args.Get("to");
  const int budget = static_cast<int>(ParseNumber("messages", args.Get("messages", "20"), 1, 1000));
  // The lower bound of 1 keeps 1.0 / rate in pace finite.
  const double maxRate =
      static_cast<double>(ParseNumber("max-rate", args.Get("max-rate", "10"), 1, 100000));
  const std::string report = args.Get("report");
  if (!report.empty()) {
    if (!report.ends_with(".json") && !report.ends_with(".html")) {
      throw EUsage("--report takes a FILE.json or a FILE.html, not '" + report + "'");
    }
    // Found out now, before any message goes.
    const bool existed = std::filesystem::exists(report);
    // Append mode tries the file without emptying it: a report already there stays whole until the
    // run has something to write. A file that only this test made is removed again.
    if (!std::ofstream(report, std::ios::app)) throw EUsage("--report: cannot write " + report);
    if (!existed) std::filesystem::remove(report);
  }
  // Command-line options go in first, then the settings are checked and the login is read, all
  // before anything connects.
  ApplyCommonOptions(args);
  CheckedSettings();
  const TConnectionDefaults login = LoadConnectionDefaults();
  std::cout << "talvo-sms probe: " << login.ServerIP << ":" << login.ServerPort << " as "
            << login.UserName << "; it will send at most " << budget << " messages, all to " << to
            << "\n";
  // Only a person at a terminal has to add --yes; with input from a pipe or a file the run starts
  // at once. The line above is printed first, so what would be sent is known before agreeing.
  if (isatty(STDIN_FILENO) && !args.Has("yes")) {
    std::cerr << "talvo-sms probe: add --yes to go on (it sends real messages)\n";
    return kExitUsage;
  }
  ProbeRun probe(login, to, budget, maxRate, interrupts);
  const int code = probe.Run();
  // Without a connection no findings are printed and no report is written; after an interrupt or a
  // refused login both still follow.
  if (code == kExitNoConnection) return code;
  if (code == kExitInterrupted) std::cout << "interrupted: what was learnt so far\n";
  probe.Print(std::cout);
  if (!report.empty()) {
    std::ofstream file(report);
    file << (report.ends_with(".json") ? probe.Json() : probe.Html());
    if (!file) {
      std::cerr << "talvo-sms: cannot write " << report << "\n";
      return kExitError;
    }
    std::cout << "report written to " << report << "\n";
  }
  return code;
}

}  // namespace talvo::cli
