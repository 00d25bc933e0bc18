#include "cli/probe_binds.h"

#include <algorithm>
#include <thread>

#include "transport/smpp/clock.h"

namespace talvo::cli {
namespace {

using smpp::Clock;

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

// A connection, over TLS when the settings say so. A refused one is tried
// again for a while when an earlier one was taken; a failed handshake is
// not.
std::optional<RawLink> connect(const ProbeTarget& target, const StopAsked& stop, bool takenBefore,
                               std::string& why) {
  const TConnectionDefaults& login = target.Login;
  const auto deadline = Clock::now() + kRefusedRetry;
  Socket socket;
  for (;;) {
    socket = ConnectTo(login.ServerIP, std::to_string(login.ServerPort), &why);
    if (socket || !takenBefore || Clock::now() >= deadline || stop()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!socket) {
    if (takenBefore) why += ", for " + std::to_string(kRefusedRetry.count()) + " s";
    return std::nullopt;
  }
  if (!target.Tls.Enabled) return RawLink(std::move(socket));
  auto tls = StartTls(std::move(socket), target.Tls, login.ServerIP, target.ConnectTimeout);
  if (auto* failed = std::get_if<std::string>(&tls)) {
    why = std::move(*failed);
    return std::nullopt;
  }
  return std::move(std::get<RawLink>(tls));
}

std::string bindText(const BindResult& b) {
  const std::string word = bindWord(b.Asked);
  if (!b.Connected) {
    return word + ": not tried, no connection (" + b.NoConnection + ")" +
           (b.TakenBefore
                ? ", though an earlier one was taken: the engine may take one connection at a time"
                : "");
  }
  if (!b.Answer) return word + ": no answer within " + std::to_string(kAnswerWait.count()) + " s";
  if (!b.Accepted()) return word + ": refused, " + smpp::StatusText(b.Answer->CommandStatus);
  std::string text = word + ": accepted";
  // Some engines answer every bind with one kind of response; the session
  // still works as asked, and the client takes it.
  if (smpp::IsBindResponse(b.Answer->CommandId) &&
      b.Answer->CommandId != (b.Asked | smpp::kResponseBit)) {
    text += "; answered with " + smpp::CommandName(b.Answer->CommandId) + " (the client takes it)";
  }
  return text;
}

}  // namespace

std::optional<smpp::Pdu> Bind(RawLink& link, std::uint32_t command, const ProbeTarget& target,
                              const StopAsked& stop) {
  smpp::Pdu bind;
  bind.CommandId = command;
  bind.SystemId = target.Login.UserName;
  bind.Password = target.Login.UserPassword;
  bind.SystemType = target.SystemType;
  const std::uint32_t sequence = link.Send(bind);
  const auto deadline = Clock::now() + kAnswerWait;
  while (Clock::now() < deadline && !link.Closed() && !stop()) {
    const auto pdu = link.Next(deadline - Clock::now());
    if (pdu && pdu->Sequence == sequence && pdu->IsResponse()) return pdu;
  }
  return std::nullopt;
}

BindResult TryBind(const ProbeTarget& target, std::uint32_t command, const StopAsked& stop,
                   bool takenBefore) {
  BindResult result;
  result.Asked = command;
  result.TakenBefore = takenBefore;
  auto link = connect(target, stop, takenBefore, result.NoConnection);
  if (!link) return result;
  result.Connected = true;
  result.Answer = Bind(*link, command, target, stop);
  if (result.Answer) result.Evidence = Evidence(*result.Answer);
  if (result.Accepted()) {
    link->Send(smpp::HeaderOnly(smpp::kUnbind, 0));
    link->Next(std::chrono::seconds(1));
  }
  return result;
}

BoundLink OpenBound(const ProbeTarget& target, std::uint32_t command, const StopAsked& stop,
                    bool takenBefore) {
  BoundLink bound;
  auto link = connect(target, stop, takenBefore, bound.Why);
  if (!link) {
    bound.Why = "no connection: " + bound.Why;
    return bound;
  }
  bound.Connected = true;
  const auto answer = Bind(*link, command, target, stop);
  if (!answer) {
    bound.Why =
        std::string("no answer to the bind within ") + std::to_string(kAnswerWait.count()) + " s";
  } else if (answer->CommandStatus != smpp::ESME_ROK) {
    bound.Why = "the bind was refused, " + smpp::StatusText(answer->CommandStatus);
  } else {
    bound.Link = std::move(link);
  }
  return bound;
}

bool Accepted(const std::vector<BindResult>& binds, std::uint32_t command) {
  return std::any_of(binds.begin(), binds.end(),
                     [&](const BindResult& b) { return b.Asked == command && b.Accepted(); });
}

LinkPlan PlanLinks(const std::vector<BindResult>& binds) {
  LinkPlan plan;
  if (Accepted(binds, smpp::kBindTransceiver)) {
    plan.Main = smpp::kBindTransceiver;
  } else if (Accepted(binds, smpp::kBindTransmitter)) {
    plan.Main = smpp::kBindTransmitter;
    if (Accepted(binds, smpp::kBindReceiver)) plan.Receiver = smpp::kBindReceiver;
  }
  return plan;
}

void LearnBinds(const std::vector<BindResult>& binds, ProbeReport& report,
                const std::string& receiverRefused) {
  for (const auto& b : binds) {
    report.Learnt("binds", bindText(b),
                  b.Answer ? std::vector{b.Evidence} : std::vector<std::string>{});
  }
  const bool trx = Accepted(binds, smpp::kBindTransceiver);
  const bool tx = Accepted(binds, smpp::kBindTransmitter);
  const bool rx = Accepted(binds, smpp::kBindReceiver);
  if (!trx && tx && rx && !receiverRefused.empty()) {
    report.Learnt("binds", "a receiver beside the transmitter: " + receiverRefused +
                               ", while the transmitter's connection was open: the engine takes "
                               "one connection at a time");
  }
  if (trx) {
    report.Set("bind", "trx", "the engine takes transceiver binds");
  } else if (tx && rx && !receiverRefused.empty()) {
    report.Set("bind", "tx",
               "a transmitter and a receiver are taken, but not both at once: a transmitter "
               "alone, so no receipt or incoming message can come");
  } else if (tx && rx) {
    report.Set("bind", "tx+rx", "no transceiver bind; a transmitter and a receiver");
  } else if (tx) {
    report.Set("bind", "tx", "only transmitter binds: no receipt or incoming message can come");
  } else if (rx) {
    report.Set("bind", "rx", "only receiver binds: nothing can be sent");
  }
}

}  // namespace talvo::cli
