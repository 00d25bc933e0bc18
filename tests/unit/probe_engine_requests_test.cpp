// Whether alert_notification comes, and whether incoming messages and
// receipts come as data_sm: said as seen, and a remark in the settings
// block when they did.

#include "cli/probe_engine_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

smpp::Pdu as(std::uint32_t command, std::uint8_t esmClass = 0) {
  smpp::Pdu pdu = smpp::HeaderOnly(command, 7);
  pdu.EsmClass = esmClass;
  pdu.SourceAddr = "4915112345678";
  return pdu;
}

TEST(ProbeEngineRequests, AlertsAndDataSmAreSaidAsTheyCame) {
  const smpp::Pdu alert = as(smpp::kAlertNotification);
  const smpp::Pdu dataSm = as(smpp::kDataSm), deliverSm = as(smpp::kDeliverSm);
  const HeardReceipt dataSmReceipt{as(smpp::kDataSm, smpp::kEsmDeliveryReceipt), {}, {}};
  const HeardReceipt deliverSmReceipt{as(smpp::kDeliverSm, smpp::kEsmDeliveryReceipt), {}, {}};
  struct Row {
    const char* why;
    std::vector<smpp::Pdu> alerts, incoming;
    std::vector<HeardReceipt> receipts;
    bool receives;
    std::vector<std::string> said, notSaid, remarks;
  };
  // clang-format off
  const Row rows[] = {
      {"alerts, and everything as deliver_sm", {alert, alert}, {deliverSm}, {deliverSmReceipt}, true,
       {"alert_notification comes (2 came)", "data_sm: none came; the 2 incoming messages and receipts came as deliver_sm"},
       {"whether alert_notification comes"},
       {"the engine sends alert_notification: the program is told of each as an alert"}},
      {"everything as data_sm", {}, {dataSm}, {dataSmReceipt, dataSmReceipt}, true,
       {"1 incoming message and 2 receipts came as data_sm", "answered with data_sm_resp",
        "whether alert_notification comes: none came"},
       {"more as deliver_sm"},
       {"the engine delivers incoming messages and receipts as data_sm: they are handled as deliver_sm is, ack included"}},
      {"incoming messages as data_sm, receipts as deliver_sm", {}, {dataSm}, {deliverSmReceipt}, true,
       {"1 incoming message and 0 receipts came as data_sm, the text in message_payload (1 more as deliver_sm)"}, {},
       {"the engine delivers incoming messages as data_sm: they are handled as deliver_sm is, ack included"}},
      {"nothing came", {}, {}, {}, true,
       {"whether data_sm comes: no incoming message or receipt came"}, {"came as"}, {}},
      {"a transmitter alone", {}, {}, {}, false,
       {"whether alert_notification and data_sm come: none can come to a transmitter's link alone"}, {}, {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnEngineRequests(row.alerts, row.incoming, row.receipts, row.receives, report);
    std::string all;
    for (const auto& f : report.Findings()) all += f.Text + "\n";
    for (const auto& u : report.Unknown()) all += u + "\n";
    for (const auto& s : row.said) EXPECT_THAT(all, HasSubstr(s));
    for (const auto& s : row.notSaid) EXPECT_THAT(all, Not(HasSubstr(s)));
    EXPECT_EQ(report.Remarks(), row.remarks);
    EXPECT_TRUE(report.Settings().empty()) << "no setting says what the transport does anyway";
  }
}

}  // namespace
}  // namespace talvo::cli
