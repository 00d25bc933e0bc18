#pragma once

// A recorded trace as replay needs it: each PDU with the side that sent it
// and the connection it went on, and what of a PDU two engines' answers are
// compared by.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

struct RecordedPdu {
  std::size_t Line = 0;    // in the trace, from 1
  std::string Connection;  // the trace's session, and which of its binds
  bool FromClient = false;
  smpp::Pdu Pdu;
};

// Reads a trace written by talvoclient (trace=PATH) or smsc-sim --record.
// The client is the side that binds; PDUs of a session before its first
// bind are left out. Throws EUsage when nothing in it can be replayed.
std::vector<RecordedPdu> ReadTrace(std::istream& in, const std::string& name);

// A PDU as compared: every field but what always differs between runs and
// engines (the sequence number, message ids, a receipt's id and dates).
std::string Comparable(const smpp::Pdu& pdu);

// Where two Comparable texts differ, field by field: "field: recorded → now"
// (the command first, when that differs).
std::vector<std::string> FieldDifferences(const std::string& recorded, const std::string& now);

}  // namespace talvo::cli
