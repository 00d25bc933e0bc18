/*
 * Reads a comma-separated engine list into checked host and port pairs, and decides which of them
 * a session tries next. The owner reports what became of the connection and then reads the current
 * index. m_roundStart marks where a round of attempts began, so coming back to it ends the round.
 * A followed engine overrides the list order in Start, Failed, Lost and Return. A return time is
 * only recorded here; the index does not move for it until Return is called.
 */
#include "transport/smpp/engine_choice.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace smpp {
namespace {

// Enough for a main engine and its stand-ins: each entry may cost a connect
// timeout in a round before the backoff.
constexpr std::size_t kMaxEngines = 16;

constexpr const char* kForm =
    "at most 16 HOST:PORT entries separated by commas, an IPv6 address in brackets "
    "([::1]:2775)";

// Strips spaces only: a tab stays and fails the character checks in readEntry. The result points
// into the caller's text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool nameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool v6Character(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// Why an entry is not HOST:PORT; empty when it is one (engine filled in).
std::string readEntry(std::string_view entry, Engine& engine) {
  if (entry.empty()) return "is empty";
  std::string_view host, port;
  if (entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return "has no ']' after its IPv6 address";
    // For "[::1]:2775" the bracket closes at 4, so the host is the three characters from 1 and the
    // port begins at 6.
    host = entry.substr(1, close - 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), v6Character) ||
        host.find(':') == std::string_view::npos) {
      return "has no IPv6 address in its brackets";
    }
    if (close + 1 >= entry.size() || entry[close + 1] != ':') return "has no port";
    port = entry.substr(close + 2);
  } else {
    // Split at the last colon, so a colon left in the host means an address without brackets:
    // "::1:2775" leaves "::1".
    const auto colon = entry.rfind(':');
    if (colon == std::string_view::npos) return "has no port";
    host = entry.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return "is an IPv6 address without brackets";
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), nameCharacter)) {
      return "has no host name or address before its port";
    }
    port = entry.substr(colon + 1);
  }
  const bool digits = std::all_of(
      port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  // Five digits at most keep std::stoi from overflowing. An empty port passes all_of, hence its
  // own test; whatever is not a number becomes 0 and fails the range check below.
  const int number = digits && !port.empty() && port.size() <= 5 ? std::stoi(std::string(port)) : 0;
  if (number < 1 || number > 65'535) return "has a port that is not from 1 to 65535";
  engine = {std::string(host), number};
  return {};
}

}  // namespace

std::string EngineText(const Engine& engine) {
  std::string text;
  // Appended, not "[" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  if (engine.Host.find(':') != std::string::npos) {
    text.append("[").append(engine.Host).append("]");
  } else {
    text.append(engine.Host);
  }
  text.append(":").append(std::to_string(engine.Port));
  return text;
}

std::vector<Engine> ReadEngineList(std::string_view text) {
  std::vector<Engine> engines;
  std::size_t number = 0;
  // An empty text still makes one entry, which readEntry refuses, so a list that is returned has
  // at least one engine. A trailing comma fails the same way.
  for (std::size_t from = 0;; ++number) {
    const auto comma = text.find(',', from);
    const std::string_view entry =
        trimmed(text.substr(from, comma == std::string_view::npos ? comma : comma - from));
    const std::string which =
        "entry " + std::to_string(number + 1) + " '" + std::string(entry) + "'";
    Engine engine;
    if (const std::string wrong = readEntry(entry, engine); !wrong.empty()) {
      throw std::invalid_argument(std::string(kForm) + "; " + which + " " + wrong);
    }
    const auto same = std::find(engines.begin(), engines.end(), engine);
    if (same != engines.end()) {
      throw std::invalid_argument(std::string(kForm) + "; " + which + " names entry " +
                                  std::to_string(same - engines.begin() + 1) + " again");
    }
    engines.push_back(std::move(engine));
    static_assert(kMaxEngines == 16, "the form says how many");
    if (engines.size() > kMaxEngines) {
      throw std::invalid_argument(kForm);
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return engines;
}

EngineChoice::EngineChoice(std::vector<Engine> engines, std::chrono::milliseconds returnAfter)
    : m_engines(std::move(engines)), m_returnAfter(returnAfter) {}

void EngineChoice::Start() {
  m_index = m_roundStart = m_followed.value_or(0);
  m_returnDue.reset();
}

// With three engines and a round begun at 1, failures lead to 2 and 0 (true each time), then back
// to 1: false, and the next round starts at 0. The size test also keeps next() from dividing by
// zero on an empty list.
bool EngineChoice::Failed() {
  m_returnDue.reset();
  if (m_followed) {
    m_index = m_roundStart = *m_followed;
    return false;
  }
  if (m_engines.size() < 2) return false;
  m_index = next(m_index);
  if (m_index != m_roundStart) return true;
  m_index = m_roundStart = 0;
  return false;
}

// The round start moves along with the index, so the lost engine comes last: lost on 0 of three,
// the round tries 1, 2, then 0.
void EngineChoice::Lost() {
  m_returnDue.reset();
  if (m_followed) {
    m_index = m_roundStart = *m_followed;
    return;
  }
  if (m_engines.size() < 2) return;
  m_index = m_roundStart = next(m_index);
}

void EngineChoice::Online(Clock::time_point now) {
  m_roundStart = m_index;
  m_returnDue.reset();
  if (m_followed) {
    // The one followed moved while this one was binding.
    if (m_index != *m_followed) m_returnDue = now;
  } else if (m_index != 0 && m_returnAfter.count() > 0) {
    m_returnDue = now + m_returnAfter;
  }
}

void EngineChoice::Return() {
  m_index = m_roundStart = m_followed.value_or(0);
  m_returnDue.reset();
}

// Does not move the index, since the session may be online: it only makes the move due, and Return
// carries it out. Repeating the followed index changes nothing, so a pending due time survives. An
// index past the end wraps, 5 of three engines being 2.
void EngineChoice::Follow(std::size_t index, Clock::time_point now) {
  if (m_engines.empty() || m_followed == index) return;
  m_followed = index % m_engines.size();
  m_returnDue.reset();
  if (m_index != *m_followed) m_returnDue = now;
}

}  // namespace smpp
