#include "component/unEnvelope.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "common/digits.h"
#include "component/envelope_id.h"

namespace talvo {
namespace {

// The five characters XmlEscape replaces, as a table: one load a character
// where find_first_of with a set would search the set (a memchr) for each.
constexpr auto kMarkup = [] {
  std::array<bool, 256> markup{};
  for (const unsigned char c : {'&', '<', '>', '\'', '"'}) markup[c] = true;
  return markup;
}();

std::size_t findMarkup(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kMarkup[static_cast<unsigned char>(s[i])]) return i;
  }
  return std::string_view::npos;
}

void appendEscaped(std::string& out, std::string_view s) {
  // Runs without markup go in whole; most fields have none at all.
  for (;;) {
    const std::size_t special = findMarkup(s);
    out.append(s.substr(0, special));
    if (special == std::string_view::npos) return;
    const char c = s[special];
    s.remove_prefix(special + 1);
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
        break;
    }
  }
}

// A number as decimal text, which needs no escaping, in buf.
std::string_view decimal(std::int64_t value, char (&buf)[24]) {
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  return {buf, static_cast<std::size_t>(end - buf)};
}

// What an envelope's empty MessageType stands for.
constexpr char kTypeWhenEmpty[] = "GSMSMS";

[[noreturn]] void notAnInteger(const std::string& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}

}  // namespace

TEnvelope::TEnvelope(const std::string& AOwner)
    : Owner(AOwner), Id(NewEnvelopeId()), Status("idle"), RetryCount(6) {
  SetMessageType("SMS:TEXT");
  CallbackId = Id;
}

TEnvelope TEnvelope::FromXml(const std::string& Text) {
  TEnvelope e;
  e.LoadFromXml(Text);
  return e;
}

void TEnvelope::SetMessageType(const std::string& Value) {
  MessageType = Value.empty() ? kTypeWhenEmpty : Value;
}

std::string TEnvelope::ToXml() const {
  return WriteEnvelope({.MessageType = MessageType,
                        .Message = Message,
                        .Owner = Owner,
                        .Id = Id,
                        .CallbackId = CallbackId,
                        .Status = Status,
                        .Recepient = Recepient,
                        .Subject = Subject,
                        .History = History,
                        .RetryCount = RetryCount,
                        .Operator = Operator,
                        .CreationDate = CreationDate,
                        .Originator = Originator});
}

std::string WriteEnvelope(const TEnvelopeView& F) {
  // The element sequence is fixed, so the markup between two contents is
  // too: written in fourteen pieces rather than a tag at a time.
  static constexpr std::string_view kBetween[] = {"<Envelope><Filename></Filename><MessageType>",
                                                  "</MessageType><Owner>",
                                                  "</Owner><Id>",
                                                  "</Id><CallbackId>",
                                                  "</CallbackId><CreationDate>",
                                                  "</CreationDate><Originator>",
                                                  "</Originator><Recepient>",
                                                  "</Recepient><Subject>",
                                                  "</Subject><RetryCount>",
                                                  "</RetryCount><History>",
                                                  "</History><Status>",
                                                  "</Status><Operator>",
                                                  "</Operator><Message>",
                                                  "</Message></Envelope>"};
  char created[24], retries[24];
  const std::string_view contents[] = {F.MessageType,
                                       F.Owner,
                                       F.Id,
                                       F.CallbackId,
                                       decimal(F.CreationDate, created),
                                       F.Originator,
                                       F.Recepient,
                                       F.Subject,
                                       decimal(F.RetryCount, retries),
                                       F.History,
                                       F.Status,
                                       F.Operator,
                                       F.Message};
  static_assert(std::size(kBetween) == std::size(contents) + 1);
  std::size_t size = 0;
  for (const std::string_view piece : kBetween) size += piece.size();
  // Room for the contents as they are, and for a few entities.
  for (const std::string_view content : contents) size += content.size() + content.size() / 4;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < std::size(contents); ++i) {
    out += kBetween[i];
    appendEscaped(out, contents[i]);
  }
  out += kBetween[std::size(contents)];
  return out;
}

namespace {

// The elements LoadFromXml reads, in its order of reading.
enum Element {
  kMessageType,
  kOwner,
  kId,
  kCallbackId,
  kOriginator,
  kRecepient,
  kSubject,
  kMessage,
  kRetryCount,
  kHistory,
  kStatus,
  kOperator,
  kElementCount
};
constexpr std::string_view kElementNames[kElementCount] = {
    "MessageType", "Owner",   "Id",         "CallbackId", "Originator", "Recepient",
    "Subject",     "Message", "RetryCount", "History",    "Status",     "Operator"};

int elementNamed(std::string_view name) {
  for (int e = 0; e < kElementCount; ++e) {
    // The length first: most names differ in it, and it costs no call.
    if (kElementNames[e].size() == name.size() && kElementNames[e] == name) return e;
  }
  return -1;
}

// Where the '>' ending a tag name that starts at from lies, looking at most
// 12 characters on (the longest name has 11); npos when not there. A loop:
// a memchr call costs more than these few characters.
std::size_t tagEnd(std::string_view text, std::size_t from) {
  const std::size_t last = std::min(text.size(), from + 12);
  for (std::size_t i = from; i < last; ++i) {
    if (text[i] == '>') return i;
  }
  return std::string_view::npos;
}

// What ExtractTag gives for every element: the first opening tag of each,
// and its content up to the first "</name>" after it. Written envelopes
// escape their content, so that closing tag is nearly always the next tag:
// found in the same pass, with a search of its own only when it is not.
struct ElementScan {
  std::string_view content[kElementCount];

  explicit ElementScan(std::string_view text) {
    bool seen[kElementCount] = {};
    int missing = kElementCount;
    // Tags mostly follow one another: a look at the next character before
    // a search (a memchr call costs more than the look).
    auto nextTag = [text](std::size_t from) {
      return from < text.size() && text[from] == '<' ? from : text.find('<', from);
    };
    for (std::size_t lt = nextTag(0); lt != std::string_view::npos && missing > 0;
         lt = nextTag(lt + 1)) {
      const std::size_t gt = tagEnd(text, lt + 1);
      if (gt == std::string_view::npos) continue;
      const int e = elementNamed(text.substr(lt + 1, gt - lt - 1));
      if (e < 0 || seen[e]) continue;
      seen[e] = true;
      --missing;
      const std::size_t open = gt + 1;
      const std::size_t next = nextTag(open);
      if (closes(text, next, kElementNames[e])) {
        content[e] = text.substr(open, next - open);
        lt = next + kElementNames[e].size() + 2;  // its '>': a closing tag opens nothing
        continue;
      }
      for (std::size_t close = text.find("</", open); close != std::string_view::npos;
           close = text.find("</", close + 1)) {
        if (closes(text, close, kElementNames[e])) {
          content[e] = text.substr(open, close - open);
          break;
        }
      }
    }
  }

  // Whether "</" + name + ">" starts at at.
  static bool closes(std::string_view text, std::size_t at, std::string_view name) {
    if (at == std::string_view::npos) return false;
    const std::string_view rest = text.substr(at);
    return rest.size() > name.size() + 2 && rest[0] == '<' && rest[1] == '/' &&
           rest.substr(2).starts_with(name) && rest[name.size() + 2] == '>';
  }
};

std::string unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  static constexpr struct {
    std::string_view entity;
    char character;
  } kEntities[] = {{"&amp;", '&'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  out.reserve(text.size());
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

}  // namespace

void TEnvelope::LoadFromXml(const std::string& Text) {
  const ElementScan scan(Text);
  auto field = [&scan](Element e) { return unescape(scan.content[e]); };
  SetMessageType(field(kMessageType));
  Owner = field(kOwner);
  Id = field(kId);
  CallbackId = field(kCallbackId);
  Originator = field(kOriginator);
  Recepient = field(kRecepient);
  Subject = field(kSubject);
  Message = field(kMessage);
  RetryCount = StrToInt(std::string(scan.content[kRetryCount]));
  History = field(kHistory);
  Status = field(kStatus);
  Operator = field(kOperator);
}

TEnvelopeView ScanEnvelope(std::string_view Text) {
  const ElementScan scan(Text);
  TEnvelopeView v;
  v.MessageType = scan.content[kMessageType];
  v.Owner = scan.content[kOwner];
  v.Id = scan.content[kId];
  v.CallbackId = scan.content[kCallbackId];
  v.Originator = scan.content[kOriginator];
  v.Recepient = scan.content[kRecepient];
  v.Subject = scan.content[kSubject];
  v.Message = scan.content[kMessage];
  v.RetryCount = StrToInt(std::string(scan.content[kRetryCount]));
  v.History = scan.content[kHistory];
  v.Status = scan.content[kStatus];
  v.Operator = scan.content[kOperator];
  return v;
}

std::string ScannedMessageType(const TEnvelopeView& Scanned) {
  return Scanned.MessageType.empty() ? kTypeWhenEmpty : XmlUnescape(Scanned.MessageType);
}

std::string XmlEscape(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  appendEscaped(out, S);
  return out;
}

std::string XmlUnescape(std::string_view S) { return unescape(S); }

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
      const int d = DigitValue(c);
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
