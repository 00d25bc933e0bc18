#pragma once

// Which message engine a session opens next, when the settings name several
// (servers=HOST:PORT,HOST:PORT,...): they are tried in the order given.
// A connect that fails goes on to the next one at once; a lost link goes on
// with the one after the engine it was lost on. Once every engine of the
// round failed, the session backs off and the next round starts from the
// first. Online on another than the first, the first is due again after a
// while (servers_return_s), and the session goes back to it when it can.
// One of several sessions of an account follows the first one's engine
// instead: it never moves on by itself, and goes where the first is.
// No I/O: the clock is passed in, so tests move it by hand.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/smpp/clock.h"

namespace smpp {

struct Engine {
  std::string Host;
  int Port = 0;
  bool operator==(const Engine&) const = default;
};

// "host:port", or "[v6]:port" for an IPv6 address.
std::string EngineText(const Engine& engine);

// Reads servers=: entries HOST:PORT separated by commas, an IPv6 address in
// brackets ("[::1]:2775"), a port from 1 to 65535, none twice. Throws
// std::invalid_argument naming the entry that is wrong and why.
std::vector<Engine> ReadEngineList(std::string_view text);

class EngineChoice {
 public:
  // returnAfter: how long the session stays on another engine than the
  // first before going back to it; 0: until that engine fails.
  EngineChoice(std::vector<Engine> engines, std::chrono::milliseconds returnAfter);

  // The settings name engines: they take the place of the login's address.
  bool Listed() const { return !m_engines.empty(); }
  std::size_t Count() const { return m_engines.size(); }
  // Of the engine in use or next tried, from 0; a list is never empty here.
  std::size_t Index() const { return m_index; }
  const Engine& Current() const { return m_engines.at(m_index); }

  // A connect asked for by the owner: from the first engine.
  void Start();
  // The attempt on the current engine failed. True when another engine of
  // this round is tried at once (it is current now); false when the round
  // is over: the next one, after the backoff, starts from the first.
  bool Failed();
  // The link was lost on the current engine: the next attempt goes to the
  // one after it, and the round ends with the engine that was lost.
  void Lost();
  // Bound on the current engine.
  void Online(Clock::time_point now);
  // When the first engine is due again; none on the first, or with no
  // return time.
  std::optional<Clock::time_point> ReturnDue() const { return m_returnDue; }
  // The session leaves the current engine for the first, or for the one
  // it follows.
  void Return();

  // From now on the session's engine is the index-th, the one another
  // session of the account is on: a move there is due now when the
  // current one differs; failing or losing it tries it again.
  void Follow(std::size_t index, Clock::time_point now);
  bool Following() const { return m_followed.has_value(); }

 private:
  std::size_t next(std::size_t index) const { return (index + 1) % m_engines.size(); }

  const std::vector<Engine> m_engines;
  const std::chrono::milliseconds m_returnAfter;
  std::size_t m_index = 0;
  std::size_t m_roundStart = 0;  // the round is over when it comes back here
  std::optional<Clock::time_point> m_returnDue;
  std::optional<std::size_t> m_followed;
};

}  // namespace smpp
