#pragma once

// What send prints besides the window's story: with --json one object an
// event on standard output (the story going to standard error), as listen
// --json writes them; with --quiet nothing but errors, on standard error.

#include <ostream>
#include <string>

#include "cli/console_client.h"

namespace talvo::cli {

// Hooks client so that each event of its messages is written to out as a
// JSON object a line, after the story's own handling of it.
void WriteEventsAsJson(ConsoleClient& client, std::ostream& out);

// Hooks client so that errors, and the reasons for refusals and failed
// deliveries, go to err: all a quiet send says.
void WriteErrorsOnly(ConsoleClient& client, std::ostream& err);

// The last object of send --json: {"type":"result","sms_id":...,
// "outcome":...,"exit":N}.
std::string ResultObject(const std::string& smsId, const Outcome* outcome, int exitCode);

}  // namespace talvo::cli
