#pragma once

// The simulator's command line, validated in one place.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_status.h"

namespace smsc_sim {

// How a message id is written: hex ("5F5E100"), decimal ("100000000"), hex
// padded to 16 digits, or a UUID made from the number.
enum class IdFormat { Hex, Decimal, HexPadded, Uuid };
// What a receipt carries: the text form, the TLVs, or both.
enum class ReceiptForm { Text, Tlv, Both };

// The id number written in a format.
std::string FormatId(std::uint64_t id, IdFormat format);

struct Options {
  std::string ListenAddress = "127.0.0.1";
  std::uint16_t ListenPort = 9334;                       // 0 picks a free port
  std::map<std::string, std::string> Accounts;           // system_id -> password
  IdFormat Ids = IdFormat::Hex;                          // message ids in submit_sm_resp
  std::uint64_t FirstId = 1;                             // the first message id's number
  std::optional<IdFormat> ReceiptIds;                    // in receipts; unset: as in the answer
  ReceiptForm Receipts = ReceiptForm::Both;              // text, TLVs or both
  bool ReceiptsUcs2 = false;                             // the receipt's text in UCS-2
  std::uint32_t ThrottleStatus = smpp::ESME_RTHROTTLED;  // or ESME_RMSGQFUL
  bool RefuseLatin1 = false;                             // data_coding 3 answered ESME_RINVDCS
  bool RefuseUdh = false;               // a user data header answered ESME_RINVESMCLASS
  std::uint32_t MaxSessions = 0;        // bound sessions an account may have; 0: any
  std::uint32_t RebindRefusedForS = 0;  // after a link drops, binds refused this long
  std::optional<std::uint32_t> BindAnswer;
  std::string OneId;  // every submit_sm answered with this id (and its receipts naming it)
  bool ReceiptsOnSuccessOnly = false;  // no receipt for a message that failed
  bool ForeignReceiptIds = false;      // receipts name ids no answer gave
  bool EchoAsText = false;            // the echo carries the text, written as incoming messages are
  std::set<std::uint32_t> BindModes;  // bind command ids taken; empty: all
  std::uint64_t HalfOpenAfter = 0;    // a session stops reading after N submit_sm
  std::uint32_t ResponseDelayMinMs = 0;  // submit_sm_resp after a delay drawn from
  std::uint32_t ResponseDelayMaxMs = 0;  // MIN..MAX (with --seed)
  bool ReceiptBeforeResponse = false;    // the final receipt goes before the answer
  std::string RecordPath;                // every PDU both ways, as a trace
  bool ReceiptToOtherSession = false;    // receipts go to another session of the account
  smpp::DefaultAlphabet DataCoding0 = smpp::DefaultAlphabet::Gsm7;  // what data_coding 0 is here
  // Gsm7: incoming texts in GSM 7-bit go with data_coding 1, a GSM code an
  // octet, as the SMSCs of GSM core networks send them.
  smpp::DefaultAlphabet DataCoding1 = smpp::DefaultAlphabet::Ascii;
  // How incoming messages, and with DataSmReceipts receipts too, go: as
  // data_sm with the text in message_payload, as some engines send them.
  bool DataSmIncoming = false;
  bool DataSmReceipts = false;
  bool MoStdin = false;          // "FROM TO TEXT" lines on standard input become incoming messages
  std::uint32_t EnrouteMs = 10;  // ENROUTE receipt delay, when asked for
  std::uint32_t DeliverMs = 50;  // final receipt delay, or the least of a range
  std::uint32_t DeliverMaxMs = 50;        // the most of it (drawn with --seed)
  bool OneReceiptPerSplit = false;        // a split message gets one receipt, for its last part
  std::string MoFile;                     // "FROM TO TEXT" lines sent once the account binds
  std::string ScenarioPath;               // a timeline of faults and traffic
  std::uint32_t FailPercent = 0;          // 0..100 of final receipts UNDELIV
  std::uint32_t LoseReceiptsPercent = 0;  // 0..100 of final receipts never sent
  std::uint64_t QueryRecords = 100'000;   // the latest messages query_sm is answered for
  bool NoQuerySm = false;                 // query_sm answered generic_nack, as not served
  std::set<std::string> Undeliverable;    // recipients that always fail
  std::string EchoNumber = "+10000000000";
  std::uint32_t MaxRate = 0;                  // submit_sm per second; 0 is unlimited
  bool MaxRateWindow = false;                 // MaxRate in any second, not a bucket's burst
  std::uint32_t MaxRatePerBind = 0;           // submit_sm per second on each bound session; 0 any
  bool SilentKeepAlive = false;               // leave enquire_link unanswered
  std::uint64_t DropAfter = 0;                // close sessions after N messages; 0 never
  bool OneConnection = false;                 // connects refused while one is open
  std::uint32_t BindTimeoutMs = 10'000;       // close a connection not bound by then; 0 never
  std::size_t OutputLimit = 4 * 1024 * 1024;  // octets waiting for a client before it is not read
  std::uint32_t WriteTimeoutMs = 10'000;      // no write progress then: the client is dropped
  std::string TlsCert;                        // PEM; with TlsKey the port serves TLS only
  std::string TlsKey;
  std::string TlsClientCa;       // when set, clients must show a certificate it signed
  bool Stats = false;            // a line of counts per second
  std::uint32_t MaxSeconds = 0;  // 0 runs until a signal
  std::uint64_t Seed = 1;        // for --fail-percent and --response-delay
  // What could not be used of the client's defaults file, when the default
  // account came from it.
  std::vector<std::string> Warnings;
};

class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses argv; the default account is added when none is given.
Options ParseOptions(const std::vector<std::string>& args);
// Applies flags onto options as they are (a scenario's flags mid-run).
void ApplyOptions(Options& options, const std::vector<std::string>& args);
std::string Usage();

}  // namespace smsc_sim
