#pragma once

// A recording stand-in for the transport library: it records every call
// made through talvoclient.h and plays notifications into a driver's
// callback synchronously, as the test asks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/talvoclient.h"

namespace fake_talvoclient {

struct Call {
  std::string Function;  // "createTransportDriver", "setLogin", "infoReceivedStart", ...
  std::uint32_t Driver = 0;
  std::vector<std::string> Args;  // texts as passed ("<null>" for a null pointer)
  std::int32_t Number = 0;        // the client index or the port
};

struct Driver {
  std::int32_t ClientIndex = 0;
  TInfoReceivedCallback InfoReceived = nullptr;
  TFreeMemoryCallback FreeMemory = nullptr;
};

// Forgets every call and restores the default answers; drivers stay.
void Reset();

const std::vector<Call>& Calls();
// The request types sent to driver, in order ("connect", "envelope", ...).
std::vector<std::string> Requests(std::uint32_t driver);
// The data texts of the "envelope" requests sent to driver, in order.
std::vector<std::string> Envelopes(std::uint32_t driver);
const Driver& DriverOf(std::uint32_t driver);

// What "envelope" requests answer: a text (a fresh heap copy each time) or
// null. "accepted" by default.
void SetEnvelopeAnswer(std::optional<std::string> answer);
// Runs inside infoReceivedStart, after the call is recorded and before it
// returns: lets a test play notifications from inside a request.
void SetRequestHook(std::function<void(std::uint32_t driver, const std::string& type)> hook);

// Answers given out and not yet passed back to infoReceivedEnd.
int OutstandingAnswers();
// How many times infoReceivedEnd received null.
int NullAnswersEnded();

// Plays a notification into the driver's callback; returns its result.
std::int32_t Notify(std::uint32_t driver, const char* infoType, const char* data);

}  // namespace fake_talvoclient
