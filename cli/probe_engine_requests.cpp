/*
 * Turns the PDUs a probe collected into findings about alert_notification and data_sm.
 * LearnEngineRequests first rules out a probe that could receive nothing, then hands the alerts to
 * one helper and the messages and receipts to another. Both helpers write to the same ProbeReport
 * and keep no state, and each reports either what came or why nothing could be learnt.
 */
#include "cli/probe_engine_requests.h"

#include <string>

namespace talvo::cli {
namespace {

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// None having come proves little, as the engine may have had no occasion to send one, so that case
// goes down as not learnt and not as a finding.
void learnAlerts(const std::vector<smpp::Pdu>& alerts, ProbeReport& report) {
  if (alerts.empty()) {
    report.NotLearnt(
        "whether alert_notification comes: none came while the probe was bound (engines that "
        "send it do so when a phone can be reached again)");
    return;
  }
  std::vector<std::string> evidence;
  // Two PDUs are enough to show it; the finding's text still gives the full count.
  for (std::size_t i = 0; i < alerts.size() && i < 2; ++i) evidence.push_back(Evidence(alerts[i]));
  report.Learnt("engine requests",
                "alert_notification comes (" + std::to_string(alerts.size()) +
                    " came): each is told as an alert, and answered with nothing, as it takes no "
                    "response",
                std::move(evidence));
  report.Remark("the engine sends alert_notification: the program is told of each as an alert");
}

void learnDataSm(const std::vector<smpp::Pdu>& incoming, const std::vector<HeardReceipt>& receipts,
                 ProbeReport& report) {
  std::size_t messages = 0, receiptsAsDataSm = 0;
  const smpp::Pdu* first = nullptr;
  for (const smpp::Pdu& pdu : incoming) {
    if (pdu.CommandId != smpp::kDataSm) continue;
    ++messages;
    // The evidence is the first data_sm among the messages, or among the receipts if no message
    // was one; it need not be the earliest to arrive.
    if (!first) first = &pdu;
  }
  for (const HeardReceipt& receipt : receipts) {
    if (receipt.Pdu.CommandId != smpp::kDataSm) continue;
    ++receiptsAsDataSm;
    if (!first) first = &receipt.Pdu;
  }
  // Whatever was not data_sm is taken as deliver_sm. With 3 messages and 2 receipts, of which 1
  // and 2 were data_sm, this is 3 + 2 - 1 - 2 = 2.
  const std::size_t asDeliverSm = incoming.size() + receipts.size() - messages - receiptsAsDataSm;
  if (!first) {
    if (asDeliverSm == 0) {
      report.NotLearnt("whether data_sm comes: no incoming message or receipt came");
    } else {
      report.Learnt("engine requests",
                    "data_sm: none came; " +
                        (asDeliverSm == 1 ? std::string("the one incoming message or receipt came")
                                          : "the " + std::to_string(asDeliverSm) +
                                                " incoming messages and receipts came") +
                        " as deliver_sm");
    }
    return;
  }
  // Those same counts read "1 incoming message and 2 receipts came as data_sm, ... (2 more as
  // deliver_sm)".
  std::string what = counted(messages, "incoming message", "incoming messages") + " and " +
                     counted(receiptsAsDataSm, "receipt", "receipts") +
                     " came as data_sm, the text in message_payload";
  if (asDeliverSm) what += " (" + std::to_string(asDeliverSm) + " more as deliver_sm)";
  report.Learnt("engine requests",
                what +
                    ": each is read as a deliver_sm is, and answered with "
                    "data_sm_resp",
                {Evidence(*first)});
  // first is set here, so at least one of the two counts is above zero and the last branch can
  // only mean receipts.
  report.Remark(std::string("the engine delivers ") +
                (messages && receiptsAsDataSm ? "incoming messages and receipts"
                 : messages                   ? "incoming messages"
                                              : "receipts") +
                " as data_sm: they are handled as deliver_sm is, ack included");
}

}  // namespace

void LearnEngineRequests(const std::vector<smpp::Pdu>& alerts,
                         const std::vector<smpp::Pdu>& incoming,
                         const std::vector<HeardReceipt>& receipts, bool receives,
                         ProbeReport& report) {
  // Without this check the empty lists of a transmitter would read as an engine that sent nothing.
  if (!receives) {
    report.NotLearnt(
        "whether alert_notification and data_sm come: none can come to a transmitter's link "
        "alone");
    return;
  }
  learnAlerts(alerts, report);
  learnDataSm(incoming, receipts, report);
}

}  // namespace talvo::cli
