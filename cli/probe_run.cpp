#include "cli/probe_run.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "cli/exit_codes.h"
#include "cli/probe_coding.h"
#include "cli/probe_data_coding1.h"
#include "cli/probe_engine_requests.h"
#include "cli/probe_ids.h"
#include "cli/probe_keep_alive.h"
#include "cli/probe_query.h"
#include "cli/probe_receipts.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {
namespace {

using smpp::Clock;

void unbind(RawLink& link) {
  if (link.Closed()) return;
  link.Send(smpp::HeaderOnly(smpp::kUnbind, 0));
  link.Next(std::chrono::seconds(1));
}

}  // namespace

ProbeRun::ProbeRun(ProbeTarget target, std::string to, int budget, double maxRate, StopAsked stop)
    : m_target(std::move(target)),
      m_to(std::move(to)),
      m_budget(budget),
      m_maxRate(maxRate),
      m_stop(std::move(stop)),
      m_start(Clock::now()),
      m_transcript(m_start, m_target.Submit.Coding) {}

ProbeSubject ProbeRun::Subject() const {
  const TConnectionDefaults& login = m_target.Login;
  return {login.ServerIP + ":" + std::to_string(login.ServerPort), m_to, m_messagesSent};
}

int ProbeRun::Run() {
  if (!tryBinds()) {
    std::cerr << "talvo-sms probe: no connection to " << m_target.Login.ServerIP << ":"
              << m_target.Login.ServerPort << " (" << m_binds.front().NoConnection << ")\n";
    return kExitNoConnection;
  }
  const LinkPlan plan = PlanLinks(m_binds);
  BoundLink main, receiver;
  if (plan.Main) main = OpenBound(m_target, *plan.Main, m_stop, true);
  if (plan.Receiver && main.Link) receiver = OpenBound(m_target, *plan.Receiver, m_stop, true);
  LearnBinds(m_binds, m_report,
             plan.Receiver && main.Link && !receiver.Connected ? receiver.Why : "");
  if (plan.Receiver && main.Link && !receiver.Link) {
    m_report.NotLearnt("receipts and incoming messages: the receiver's link could not be opened (" +
                       receiver.Why + ")");
  }
  if (!main.Link) {
    if (plan.Main) {
      m_report.NotLearnt(
          "everything the messages would show: the link to send on could not be "
          "opened (" +
          main.Why + ")");
    }
    LearnIds(m_transcript.Sent(), m_report);
    if (stopped()) return kExitInterrupted;
    return plan.Main || Accepted(m_binds, smpp::kBindReceiver) ? kExitOk : kExitLoginRefused;
  }
  m_receives = *plan.Main == smpp::kBindTransceiver || receiver.Link;
  // Our own keep-alive, answered or not.
  m_transcript.OurEnquireLinkSent();
  main.Link->Send(smpp::HeaderOnly(smpp::kEnquireLink, 0));
  read(*main.Link, std::chrono::milliseconds(500));
  sendScript(*main.Link);
  climb(*main.Link);
  awaitReceipts(*main.Link, receiver.Link ? &*receiver.Link : nullptr);
  askAfterAMessage(*main.Link);
  unbind(*main.Link);
  if (receiver.Link) unbind(*receiver.Link);
  learn();
  return stopped() ? kExitInterrupted : kExitOk;
}

// Each bind on a connection of its own; one that cannot be had is said
// and the next is tried. False when none could be had.
bool ProbeRun::tryBinds() {
  bool taken = false;
  for (const std::uint32_t command : kProbedBinds) {
    if (stopped()) break;
    m_binds.push_back(TryBind(m_target, command, m_stop, taken));
    taken = taken || m_binds.back().Connected;
  }
  return taken || m_binds.empty();
}

void ProbeRun::sendScript(RawLink& link) {
  for (const ProbeMessage& message : ProbeScript()) sendMessage(link, message);
}

void ProbeRun::sendMessage(RawLink& link, const ProbeMessage& message) {
  if (m_messagesSent >= m_budget || stopped() || link.Closed()) return;
  auto made =
      ProbePdus(message, m_to, static_cast<std::uint16_t>(m_messagesSent + 1), m_target.Submit);
  if (const auto* refusal = std::get_if<std::string>(&made)) {
    m_report.NotLearnt(message.Name + ": not sent (" + *refusal + ")");
    return;
  }
  const auto& pdus = std::get<std::vector<smpp::Pdu>>(made);
  ++m_messagesSent;
  SentMessage sent;
  sent.Name = message.Name;
  sent.Parts = static_cast<int>(pdus.size());
  sent.ReceiptAsked = message.Receipts != smpp::ReceiptRequest::None;
  sent.IntermediateAsked = message.Receipts == smpp::ReceiptRequest::FinalAndIntermediate;
  sent.Source = {pdus.front().SourceAddrTon, pdus.front().SourceAddrNpi, pdus.front().SourceAddr};
  const std::size_t index = m_transcript.Add(std::move(sent));
  for (std::size_t part = 0; part < pdus.size(); ++part) {
    if (!sendPart(link, index, part, pdus[part])) return;
  }
  waitForAnswers(link, index);
  retryThrottled(link, index, pdus);
}

bool ProbeRun::sendPart(RawLink& link, std::size_t message, std::size_t part,
                        const smpp::Pdu& pdu) {
  const std::uint32_t sequence = link.Send(pdu);
  if (!sequence) return false;
  m_transcript.PartSent(message, part, sequence, Clock::now());
  return true;
}

void ProbeRun::retryThrottled(RawLink& link, std::size_t message,
                              const std::vector<smpp::Pdu>& pdus) {
  for (int tries = 0; tries < 3 && !stopped() && !link.Closed(); ++tries) {
    const ThrottledParts throttled = TakeThrottled(m_transcript.Message(message));
    if (throttled.First)
      m_pace.ScriptThrottled(*throttled.First, m_transcript.SendTimes(), Clock::now());
    if (throttled.Parts.empty()) return;
    read(link, std::chrono::seconds(1));
    for (const std::size_t part : throttled.Parts) {
      if (!sendPart(link, message, part, pdus[part])) return;
    }
    waitForAnswers(link, message);
  }
}

void ProbeRun::waitForAnswers(RawLink& link, std::size_t message) {
  const auto deadline = Clock::now() + kAnswerWait;
  while (!m_transcript.Message(message).Answered() && Clock::now() < deadline && !link.Closed() &&
         !stopped()) {
    if (const auto pdu = link.Next(deadline - Clock::now())) m_transcript.File(*pdu, Clock::now());
  }
}

void ProbeRun::climb(RawLink& link) {
  m_pace.Cap = m_maxRate;
  // A quiet second first: what the engine counted of the script's messages
  // (and of their retries after throttling) must not count against the
  // first step.
  if (m_messagesSent < m_budget) read(link, std::chrono::seconds(1));
  PaceClimb climb(m_maxRate);
  while (!stopped() && !link.Closed()) {
    const auto step = climb.Next();
    if (!step) return;  // the cap was held
    const int left = m_budget - m_messagesSent;
    if (left < step->Size) {
      m_pace.ShortRate = step->Rate;
      m_pace.ShortNeeded = step->Size;
      m_pace.ShortLeft = left;
      return;
    }
    m_pace.Steps.push_back(holdStep(link, *step));
    if (m_pace.Steps.back().Throttled) return;
  }
}

// The step's messages at its pace, the answers read between them; once the
// engine throttles, a second more at the same pace, as far as the messages
// go.
PaceStep ProbeRun::holdStep(RawLink& link, const PaceClimb::Step& step) {
  const std::size_t first = m_transcript.Sent().size();
  const auto start = Clock::now();
  std::vector<Clock::time_point> sentAt;
  std::size_t planned = static_cast<std::size_t>(step.Size);
  bool throttled = false;
  for (std::size_t i = 0; i < planned && m_messagesSent < m_budget; ++i) {
    read(link, start + step.Gap * static_cast<long>(i) - Clock::now());
    if (link.Closed() || stopped()) break;
    if (!throttled && throttledSince(first)) {
      throttled = true;
      planned = i + static_cast<std::size_t>(step.Size);
    }
    if (!sendPaceMessage(link)) break;
    sentAt.push_back(Clock::now());
  }
  std::vector<PaceSend> sends;
  for (std::size_t k = 0; k < sentAt.size(); ++k) {
    waitForAnswers(link, first + k);
    const auto& answers = m_transcript.Sent()[first + k].Answers;
    sends.push_back({sentAt[k], answers.empty() ? std::nullopt : std::optional(answers.front())});
  }
  return TallyStep(step.Rate, sends);
}

bool ProbeRun::throttledSince(std::size_t first) const {
  const auto& sent = m_transcript.Sent();
  return std::any_of(
      sent.begin() + static_cast<std::ptrdiff_t>(first), sent.end(), [](const SentMessage& s) {
        return std::any_of(s.Answers.begin(), s.Answers.end(),
                           [](const auto& a) { return smpp::IsThrottling(a.CommandStatus); });
      });
}

bool ProbeRun::sendPaceMessage(RawLink& link) {
  const ProbeMessage message =
      PaceMessage("pace-" + std::to_string(m_transcript.Sent().size() + 1));
  const auto made =
      ProbePdus(message, m_to, static_cast<std::uint16_t>(m_messagesSent + 1), m_target.Submit);
  if (!std::holds_alternative<std::vector<smpp::Pdu>>(made)) return false;
  const std::uint32_t sequence = link.Send(std::get<std::vector<smpp::Pdu>>(made).front());
  if (!sequence) return false;
  ++m_messagesSent;
  SentMessage sent;
  sent.Name = message.Name;
  sent.Parts = 1;
  sent.ReceiptAsked = false;
  const std::size_t index = m_transcript.Add(std::move(sent));
  m_transcript.PartSent(index, 0, sequence, Clock::now());
  return true;
}

// Until each message has its final receipt and the engine has gone quiet
// (the other parts' receipts of a split message come close together), or
// for a while.
void ProbeRun::awaitReceipts(RawLink& main, RawLink* receiver) {
  if (!m_receives) return;  // none can come to a transmitter alone
  const auto deadline = Clock::now() + kReceiptWait;
  const std::size_t awaited = ReceiptsAwaited(m_transcript.Sent());
  while (Clock::now() < deadline && !stopped()) {
    if (receiver) read(*receiver, std::chrono::milliseconds(100));
    read(main, std::chrono::milliseconds(200));
    if (FinalReceipts(m_transcript.Receipts()) >= awaited &&
        Clock::now() - m_transcript.LastHeard() > std::chrono::seconds(2))
      break;
    if (m_transcript.KeepAlive().Dropped) break;
  }
  // A little longer, for receipts of split messages' other parts.
  if (!stopped()) read(main, std::chrono::seconds(1));
}

void ProbeRun::askAfterAMessage(RawLink& link) {
  const auto query = QueryToAsk(m_transcript.Sent());
  if (!query || stopped() || link.Closed()) return;
  const std::uint32_t sequence = link.Send(*query);
  if (!sequence) return;
  m_transcript.QuerySent(query->MessageId, sequence);
  const auto deadline = Clock::now() + kAnswerWait;
  while (!m_transcript.Queries().back().Answer && Clock::now() < deadline && !link.Closed() &&
         !stopped()) {
    if (const auto pdu = link.Next(deadline - Clock::now())) m_transcript.File(*pdu, Clock::now());
  }
}

void ProbeRun::read(RawLink& link, Clock::duration wait) {
  const auto deadline = Clock::now() + wait;
  while (Clock::now() < deadline && !link.Closed() && !stopped()) {
    if (const auto pdu = link.Next(
            std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(100)))) {
      m_transcript.File(*pdu, Clock::now());
    }
  }
  if (link.Closed()) m_transcript.LinkDropped();
}

void ProbeRun::learn() {
  LearnIds(m_transcript.Sent(), m_report);
  if (m_receives) {
    LearnReceipts(m_transcript.Sent(), m_transcript.Receipts(), kUdh8Message, m_report);
  } else {
    m_report.NotLearnt("receipts: none can come to a transmitter's link alone");
  }
  LearnCoding(m_transcript.Sent(), m_transcript.Incoming(), m_report);
  std::vector<std::u16string> texts;
  for (const ProbeMessage& message : ProbeScript()) texts.push_back(message.Text);
  LearnDataCoding1(m_transcript.Incoming(), m_transcript.Receipts(), texts, m_report);
  LearnEngineRequests(m_transcript.Alerts(), m_transcript.Incoming(), m_transcript.Receipts(),
                      m_receives, m_report);
  LearnQuery(m_transcript.Queries(), m_report);
  LearnKeepAlive(m_transcript.KeepAlive(), Clock::now() - m_start, m_report);
  LearnPace(m_pace, m_report);
  // What a step does not read yet is still said.
  std::map<std::string, int> unasked;
  for (const auto& pdu : m_transcript.Unasked()) ++unasked[smpp::CommandName(pdu.CommandId)];
  for (const auto& [name, count] : unasked) {
    m_report.NotLearnt("what the engine's " + name + " means: it sent " + std::to_string(count) +
                       ", which the probe does not read (nor answer)");
  }
}

}  // namespace talvo::cli
