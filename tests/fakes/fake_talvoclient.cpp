/*
 * Keeps one process-wide state behind both the C entry points and the test helpers: each entry
 * point appends to a call log, and the helpers read that log or steer the answers. A driver handle
 * is a position in a list that only grows, so Notify can find the callback given at creation and
 * run it on the caller's stack. Envelope answers are heap copies that stay in the outstanding set
 * until infoReceivedEnd takes them back. Nothing is locked, so calls must come from one thread at
 * a time.
 */
#include "tests/fakes/fake_talvoclient.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include "component/talvoclient_vocabulary.h"

namespace fake_talvoclient {
namespace {

struct State {
  std::vector<Call> calls;
  std::vector<Driver> drivers;  // handle h is drivers[h - 1]
  std::optional<std::string> envelopeAnswer = talvo::kAnswerAccepted;
  std::function<void(std::uint32_t, const std::string&)> hook;
  // Keyed by address, not text, so two answers that both read "accepted" count as two.
  std::set<char*> outstanding;
  int nullEnded = 0;
};

State& state() {
  static State s;
  return s;
}

std::string text(const char* s) { return s ? std::string(s) : std::string("<null>"); }

char* heapCopy(const std::string& s) {
  char* copy = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

}  // namespace

// Outstanding answers survive as well: one obtained before a reset can still be ended after it
// without the unknown-answer throw.
void Reset() {
  State& s = state();
  s.calls.clear();
  s.envelopeAnswer = talvo::kAnswerAccepted;
  s.hook = nullptr;
  s.nullEnded = 0;
}

const std::vector<Call>& Calls() { return state().calls; }

std::vector<std::string> Requests(std::uint32_t driver) {
  std::vector<std::string> types;
  for (const auto& c : state().calls) {
    if (c.Function == "infoReceivedStart" && c.Driver == driver) types.push_back(c.Args.at(0));
  }
  return types;
}

std::vector<std::string> Envelopes(std::uint32_t driver) {
  std::vector<std::string> texts;
  for (const auto& c : state().calls) {
    if (c.Function == "infoReceivedStart" && c.Driver == driver &&
        c.Args.at(0) == talvo::kRequestEnvelope) {
      texts.push_back(c.Args.at(1));
    }
  }
  return texts;
}

// Handle 0 wraps round to a huge index, so at() throws std::out_of_range for it as for a handle
// never issued.
const Driver& DriverOf(std::uint32_t driver) { return state().drivers.at(driver - 1); }

void SetEnvelopeAnswer(std::optional<std::string> answer) {
  state().envelopeAnswer = std::move(answer);
}

void SetRequestHook(std::function<void(std::uint32_t, const std::string&)> hook) {
  state().hook = std::move(hook);
}

int OutstandingAnswers() { return static_cast<int>(state().outstanding.size()); }
int NullAnswersEnded() { return state().nullEnded; }

std::int32_t Notify(std::uint32_t driver, const char* infoType, const char* data) {
  const Driver& d = DriverOf(driver);
  return d.InfoReceived(d.ClientIndex, infoType, data);
}

}  // namespace fake_talvoclient

using namespace fake_talvoclient;

extern "C" {

uint32_t TALVO_STDCALL createTransportDriver(const char* A, const char* B, int32_t ClientIndex,
                                             TInfoReceivedCallback InfoReceived,
                                             TFreeMemoryCallback FreeMemory) {
  State& s = state();
  // Added before the size is read, so the first handle is 1 and 0 is never given out.
  s.drivers.push_back({ClientIndex, InfoReceived, FreeMemory});
  const auto handle = static_cast<std::uint32_t>(s.drivers.size());
  s.calls.push_back({"createTransportDriver", handle, {text(A), text(B)}, ClientIndex});
  return handle;
}

int32_t TALVO_STDCALL setLogin(uint32_t Driver, const char* Address, int32_t Port,
                               const char* UserName, const char* Password) {
  state().calls.push_back(
      {"setLogin", Driver, {text(Address), text(UserName), text(Password)}, Port});
  return 0;
}

char* TALVO_STDCALL infoReceivedStart(uint32_t Driver, const char* RequestType,
                                      const char* RequestData) {
  State& s = state();
  const std::string type = text(RequestType);
  s.calls.push_back({"infoReceivedStart", Driver, {type, text(RequestData)}, 0});
  // Runs before the answer is chosen, so a SetEnvelopeAnswer call from the hook already decides
  // this request.
  if (s.hook) s.hook(Driver, type);
  if (type != talvo::kRequestEnvelope || !s.envelopeAnswer) return nullptr;
  char* answer = heapCopy(*s.envelopeAnswer);
  s.outstanding.insert(answer);
  return answer;
}

void TALVO_STDCALL infoReceivedEnd(char* Answer) {
  State& s = state();
  s.calls.push_back({"infoReceivedEnd", 0, {text(Answer)}, 0});
  if (!Answer) {
    ++s.nullEnded;
    return;
  }
  // Erased before the free, so ending the same answer twice throws here instead of freeing it
  // twice.
  if (s.outstanding.erase(Answer) == 0) throw std::logic_error("infoReceivedEnd: unknown answer");
  std::free(Answer);
}

}  // extern "C"
