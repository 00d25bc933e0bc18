#include "component/unEnvelope.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "component/envelope_id.h"

namespace talvo {
namespace {

void appendEscaped(std::string& out, std::string_view s) {
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

void appendElement(std::string& out, std::string_view name, std::string_view content) {
  out += '<';
  out += name;
  out += '>';
  appendEscaped(out, content);
  out += "</";
  out += name;
  out += '>';
}

void appendNumber(std::string& out, std::string_view name, std::int64_t value) {
  out += '<';
  out += name;
  out += '>';
  out += std::to_string(value);
  out += "</";
  out += name;
  out += '>';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void notAnInteger(const std::string& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}

}  // namespace

TEnvelope::TEnvelope(const std::string& AOwner)
    : Owner(AOwner), Id(NewEnvelopeId()), Status("idle"), RetryCount(6) {
  SetMessageType("SMS:TEXT");
  CallbackId = Id;
}

void TEnvelope::SetMessageType(const std::string& Value) {
  MessageType = Value.empty() ? "GSMSMS" : Value;
}

std::string TEnvelope::ToXml() const {
  std::string out;
  out.reserve(256 + MessageType.size() + Owner.size() + Originator.size() + Recepient.size() +
              Subject.size() * 2 + Message.size() * 2 + History.size() + Operator.size());
  out += "<Envelope><Filename></Filename>";
  appendElement(out, "MessageType", MessageType);
  appendElement(out, "Owner", Owner);
  appendElement(out, "Id", Id);
  appendElement(out, "CallbackId", CallbackId);
  appendNumber(out, "CreationDate", CreationDate);
  appendElement(out, "Originator", Originator);
  appendElement(out, "Recepient", Recepient);
  appendElement(out, "Subject", Subject);
  appendNumber(out, "RetryCount", RetryCount);
  appendElement(out, "History", History);
  appendElement(out, "Status", Status);
  appendElement(out, "Operator", Operator);
  appendElement(out, "Message", Message);
  out += "</Envelope>";
  return out;
}

void TEnvelope::LoadFromXml(const std::string& Text) {
  auto field = [&Text](const char* name) { return XmlUnescape(ExtractTag(name, Text)); };
  SetMessageType(field("MessageType"));
  Owner = field("Owner");
  Id = field("Id");
  CallbackId = field("CallbackId");
  Originator = field("Originator");
  Recepient = field("Recepient");
  Subject = field("Subject");
  Message = field("Message");
  RetryCount = StrToInt(ExtractTag("RetryCount", Text));
  History = field("History");
  Status = field("Status");
  Operator = field("Operator");
}

std::string XmlEscape(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  appendEscaped(out, S);
  return out;
}

std::string XmlUnescape(const std::string& S) {
  if (S.find('&') == std::string::npos) return S;
  static constexpr struct {
    std::string_view entity;
    char character;
  } kEntities[] = {{"&amp;", '&'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  out.reserve(S.size());
  const std::string_view text(S);
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        if (text.substr(i, e.entity.size()) == e.entity) {
          out += e.character;
          i += e.entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string ExtractTag(const std::string& Name, const std::string& Text) {
  const std::string open = "<" + Name + ">";
  const std::size_t start = Text.find(open);
  if (start == std::string::npos) return {};
  const std::size_t contentStart = start + open.size();
  const std::size_t end = Text.find("</" + Name + ">", contentStart);
  if (end == std::string::npos) return {};
  return Text.substr(contentStart, end - contentStart);
}

std::string CopyAfter(const std::string& S, std::int32_t N) {
  if (N < 0) return S;
  const auto n = static_cast<std::size_t>(N);
  return n >= S.size() ? std::string() : S.substr(n);
}

std::string DropRight(const std::string& S, std::int32_t N) {
  const std::int64_t keep = static_cast<std::int64_t>(S.size()) - N;
  if (keep <= 0) return {};
  return S.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(keep, S.size())));
}

std::int32_t StrToInt(const std::string& S) {
  std::size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  const std::string_view rest = std::string_view(S).substr(i);

  std::size_t prefix = 0;
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }
  if (prefix > 0) {
    const std::string_view digits = rest.substr(prefix);
    if (digits.empty()) notAnInteger(S);
    std::uint64_t value = 0;
    for (const char c : digits) {
      const int d = hexValue(c);
      if (d < 0) notAnInteger(S);
      value = value * 16 + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFu) notAnInteger(S);
    }
    // 80000000..FFFFFFFF stand for the negative numbers with that bit pattern.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  std::size_t pos = 0;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    pos = 1;
  }
  if (pos == rest.size()) notAnInteger(S);
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::uint64_t{INT32_MAX};
  std::uint64_t value = 0;
  for (; pos < rest.size(); ++pos) {
    const char c = rest[pos];
    if (c < '0' || c > '9') notAnInteger(S);
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > limit) notAnInteger(S);
  }
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                  : static_cast<std::int32_t>(value);
}

}  // namespace talvo
