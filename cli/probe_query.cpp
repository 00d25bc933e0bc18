#include "cli/probe_query.h"

#include <string>

#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {

std::optional<smpp::Pdu> QueryToAsk(const std::vector<SentMessage>& sent) {
  for (const SentMessage& message : sent) {
    for (const smpp::Pdu& answer : message.Answers) {
      if (answer.CommandId != smpp::kSubmitSmResp || answer.CommandStatus != smpp::ESME_ROK ||
          answer.MessageId.empty())
        continue;
      smpp::Pdu query;
      query.CommandId = smpp::kQuerySm;
      query.MessageId = answer.MessageId;
      query.SourceAddrTon = message.Source.Ton;
      query.SourceAddrNpi = message.Source.Npi;
      query.SourceAddr = message.Source.Value;
      return query;
    }
  }
  return std::nullopt;
}

void LearnQuery(const std::vector<QueryAsked>& queries, ProbeReport& report) {
  if (queries.empty()) {
    report.NotLearnt("whether query_sm is answered: no message was taken with an id to ask after");
    return;
  }
  const QueryAsked& query = queries.front();
  if (!query.Answer) {
    report.NotLearnt("whether query_sm is answered: no answer came to the query_sm for " +
                     query.MessageId);
    return;
  }
  const smpp::Pdu& answer = *query.Answer;
  if (answer.CommandId == smpp::kGenericNack || answer.CommandStatus == smpp::ESME_RINVCMDID) {
    report.Learnt("query_sm",
                  "query_sm is not served: the query for " + query.MessageId + " was answered " +
                      smpp::CommandName(answer.CommandId) + ", " +
                      smpp::StatusText(answer.CommandStatus),
                  {Evidence(answer)});
    return;
  }
  if (answer.CommandStatus != smpp::ESME_ROK) {
    report.Learnt("query_sm",
                  "query_sm is answered, but without the message's state: the query for " +
                      query.MessageId + " was refused, " + smpp::StatusText(answer.CommandStatus),
                  {Evidence(answer)});
    return;
  }
  const auto state = static_cast<smpp::MessageState>(answer.MessageState);
  const std::string_view name = smpp::StateName(state);
  if (name.empty()) {
    report.Learnt("query_sm",
                  "query_sm is answered, but with no state known (message_state " +
                      std::to_string(answer.MessageState) + ")",
                  {Evidence(answer)});
    return;
  }
  report.Learnt("query_sm",
                "query_sm is answered with the message's state: " + query.MessageId + " is " +
                    std::string(name),
                {Evidence(answer)});
  report.Set("receipt_query_after_ms", "600000",
             "query_sm is answered with a message's state: a part whose final receipt is ten "
             "minutes late is asked after");
}

}  // namespace talvo::cli
