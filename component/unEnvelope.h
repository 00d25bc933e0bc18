#pragma once

// The envelope: the one-line XML-like text form of every message exchanged
// with the message engine. It is not an XML processor: ToXml writes a fixed
// element sequence and LoadFromXml reads each element by plain search for
// its opening and closing tag.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvo {

// A text that is not a valid integer; what() is "'%s' is not a valid integer
// value" with the text in place of %s.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TEnvelope {
 public:
  // A fresh envelope with a new id (CallbackId equal to it), MessageType
  // "SMS:TEXT", Status "idle" and RetryCount 6.
  explicit TEnvelope(const std::string& Owner);

  // An envelope read from Text (LoadFromXml on an envelope that draws no
  // id: reading overwrites it, and ids are kept for envelopes that are sent).
  static TEnvelope FromXml(const std::string& Text);

  // Value, or "GSMSMS" when Value is empty.
  void SetMessageType(const std::string& Value);

  std::string ToXml() const;

  // Fills the fields from Text, element by element; the order of elements in
  // Text does not matter and the first occurrence counts. Throws
  // EConvertError when RetryCount is missing or not an integer; the fields
  // read before it are then already set.
  void LoadFromXml(const std::string& Text);

  std::string MessageType;
  std::string Message;
  std::string Owner;
  std::string Id;
  std::string CallbackId;
  std::string Status;
  std::string Recepient;  // the element's name on the wire, spelling included
  std::string Subject;
  std::string History;
  std::int32_t RetryCount = 0;
  std::string Operator;
  std::int64_t CreationDate = 0;
  std::string Originator;

 private:
  TEnvelope() = default;
};

// An envelope's fields as views and numbers: what WriteEnvelope needs to
// write the text ToXml writes without building a TEnvelope, whose fresh id
// and owned fields cost a program that only passes an envelope on.
struct TEnvelopeView {
  std::string_view MessageType;  // written as given: "GSMSMS" is not put in for empty
  std::string_view Message;
  std::string_view Owner;
  std::string_view Id;
  std::string_view CallbackId;
  std::string_view Status;
  std::string_view Recepient;
  std::string_view Subject;
  std::string_view History;
  std::int32_t RetryCount = 0;
  std::string_view Operator;
  std::int64_t CreationDate = 0;
  std::string_view Originator;
};

std::string WriteEnvelope(const TEnvelopeView& Fields);

// The elements of Text as LoadFromXml finds them, as views into Text that
// are still escaped (XmlUnescape gives what LoadFromXml would), and
// RetryCount read: for a program that needs a few fields of an envelope.
// MessageType is as it stands, empty included. Throws EConvertError as
// LoadFromXml does; CreationDate is not read, as LoadFromXml reads it not.
TEnvelopeView ScanEnvelope(std::string_view Text);
// The type a scanned envelope reads as: what LoadFromXml makes of its
// MessageType, unescaped, or "GSMSMS" when it is empty.
std::string ScannedMessageType(const TEnvelopeView& Scanned);

// "&", "<", ">", "'" and '"' as the five entities; every other byte as is.
std::string XmlEscape(const std::string& S);
// Undoes XmlEscape: the five entities back to their characters; any other
// "&" sequence is kept as it stands.
std::string XmlUnescape(std::string_view S);

// The text between the first "<Name>" and the first "</Name>" after it;
// empty when either tag is missing.
std::string ExtractTag(const std::string& Name, const std::string& Text);

// The characters of S after the first N; empty when S is shorter than N.
std::string CopyAfter(const std::string& S, std::int32_t N);
// The first length(S) - N characters of S; empty when that is not positive.
std::string DropRight(const std::string& S, std::int32_t N);

// The integer conversion RetryCount goes through: leading spaces, then an
// optional sign and decimal digits, or "$", "x", "X", "0x" or "0X" and hex
// digits of a 32-bit pattern; nothing may follow.
std::int32_t StrToInt(const std::string& S);

}  // namespace talvo
