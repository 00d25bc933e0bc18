/*
 * Reads a scenario from JSON and checks it in full before it is returned. LoadScenario reads the
 * file and hands its text to ParseScenario, which checks the top-level keys, then the flags, then
 * the steps in order. parseStep turns one JSON object into a ScenarioStep and fills the fields its
 * action uses. Failures leave as EUsage, the text starting with the scenario's name and, inside a
 * step, the step's number. Flags are tried with ApplyOptions on throwaway options, so they obey
 * the command line's own rules.
 */
#include "tools/smsc-sim/scenario.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/smsc-sim/sim_options.h"

namespace smsc_sim {
namespace {

using nlohmann::json;

std::vector<std::string> flagList(const json& value, const std::string& where) {
  if (!value.is_array()) throw EUsage(where + ": flags are a list of strings");
  std::vector<std::string> flags;
  for (const json& f : value) {
    if (!f.is_string()) throw EUsage(where + ": flags are a list of strings");
    flags.push_back(f.get<std::string>());
    // Names and values are not told apart here, so a value that starts with two dashes and matches
    // a forbidden flag is refused too.
    if (flags.back().rfind("--", 0) == 0 && !ScenarioMaySet(flags.back())) {
      throw EUsage(where + ": " + flags.back() + " cannot be set by a scenario");
    }
  }
  // Checked on options of their own, so that a bad value is told now, not
  // in the middle of a run.
  Options trial;
  // Catching and throwing again puts the scenario's name and step in front of the option's own
  // message.
  try {
    ApplyOptions(trial, flags);
  } catch (const EUsage& e) {
    throw EUsage(where + ": " + e.what());
  }
  return flags;
}

// The JSON parser stores whole numbers without a sign as unsigned, so -1, 5.0 and "5" are all
// refused by the type test. The value is compared with max as 64 bits before the cast: 256 for a
// one-octet field is an error, not 0.
template <class T>
T whole(const json& step, const char* key, const std::string& where, T max) {
  const json& v = step.at(key);
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
    throw EUsage(where + ": " + key + " is a whole number up to " + std::to_string(max));
  }
  return static_cast<T>(v.get<std::uint64_t>());
}

// A pdu step's octets: a whole PDU, its command_length true.
std::vector<std::uint8_t> pduOctets(const json& hex, const std::string& where) {
  if (!hex.is_string()) throw EUsage(where + ": hex is a string");
  const std::string text = hex;
  auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // 32 digits are 16 octets, the size of an SMPP header, so the four length octets read below are
  // there. The digit test also keeps stoi from throwing.
  if (text.size() < 32 || text.size() % 2 || !std::all_of(text.begin(), text.end(), digit)) {
    throw EUsage(where + ": hex is a whole PDU's octets, two hex digits each");
  }
  std::vector<std::uint8_t> octets;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    octets.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  // The length is big-endian and counts itself: a bare header must start with 00000010, which is
  // 16.
  const std::uint32_t length =
      (std::uint32_t{octets[0]} << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3];
  if (length != octets.size()) throw EUsage(where + ": its command_length is not its length");
  return octets;
}

ScenarioStep parseStep(const json& step, const std::string& where) {
  if (!step.is_object()) throw EUsage(where + ": a step is an object");
  static const std::set<std::string> known{"at_ms", "after_messages", "do",     "for_ms",
                                           "flags", "from",           "to",     "text",
                                           "ucs2",  "split",          "status", "hex"};
  for (const auto& [key, value] : step.items()) {
    if (!known.count(key)) throw EUsage(where + ": unknown key \"" + key + "\"");
  }
  ScenarioStep s;
  if (step.contains("at_ms")) s.AtMs = whole<std::uint32_t>(step, "at_ms", where, 86'400'000);
  if (step.contains("after_messages")) {
    s.AfterMessages = whole<std::uint64_t>(step, "after_messages", where, 1'000'000'000'000);
  }
  // Equal means both or neither were given; a step needs exactly one trigger.
  if (s.AtMs.has_value() == s.AfterMessages.has_value()) {
    throw EUsage(where + ": a step has either at_ms or after_messages");
  }
  if (!step.contains("do") || !step["do"].is_string()) {
    throw EUsage(where + ": \"do\" says what happens");
  }
  const std::string what = step["do"];
  auto needs = [&](const char* key) {
    if (!step.contains(key)) throw EUsage(where + ": \"" + what + "\" needs " + key);
  };
  if (what == "drop") {
    s.What = ScenarioStep::Action::Drop;
  } else if (what == "throttle" || what == "silence") {
    s.What = what == "throttle" ? ScenarioStep::Action::Throttle : ScenarioStep::Action::Silence;
    needs("for_ms");
    s.ForMs = whole<std::uint32_t>(step, "for_ms", where, 3'600'000);
  } else if (what == "half_open") {
    s.What = ScenarioStep::Action::HalfOpen;
  } else if (what == "set") {
    s.What = ScenarioStep::Action::Set;
    needs("flags");
    s.Flags = flagList(step["flags"], where);
  } else if (what == "incoming") {
    s.What = ScenarioStep::Action::Incoming;
    needs("from");
    needs("to");
    needs("text");
    for (const char* key : {"from", "to", "text"}) {
      if (!step[key].is_string()) throw EUsage(where + ": " + key + " is a string");
    }
    const std::string from = step["from"], to = step["to"];
    // Line joins the three parts with single spaces, so a space in an address would move the point
    // where the text begins. The text comes last and may hold spaces.
    if (from.find(' ') != std::string::npos || to.find(' ') != std::string::npos) {
      throw EUsage(where + ": an address has no spaces");
    }
    s.Line = from + ' ' + to + ' ' + step["text"].get<std::string>();
    if (step.contains("ucs2")) {
      if (!step["ucs2"].is_boolean()) throw EUsage(where + ": ucs2 is true or false");
      s.Ucs2 = step["ucs2"];
    }
    // A split that is not a string makes value() throw a json exception, which ParseScenario turns
    // into EUsage.
    s.Split = step.value("split", "udh8");
    if (s.Split != "udh8" && s.Split != "udh16" && s.Split != "sar" && s.Split != "payload") {
      throw EUsage(where + ": split is udh8, udh16, sar or payload");
    }
  } else if (what == "alert") {
    s.What = ScenarioStep::Action::Alert;
    needs("from");
    if (!step["from"].is_string()) throw EUsage(where + ": from is a string");
    s.Line = step["from"].get<std::string>();
    if (step.contains("status")) s.Status = whole<std::uint8_t>(step, "status", where, 255);
  } else if (what == "pdu") {
    s.What = ScenarioStep::Action::Pdu;
    needs("hex");
    s.Octets = pduOctets(step["hex"], where);
  } else {
    throw EUsage(
        where +
        ": \"do\" is drop, throttle, silence, half_open, incoming, alert, pdu or set, not \"" +
        what + "\"");
  }
  return s;
}

}  // namespace

// A list of what is forbidden: a new option may be set by scenarios unless its name is added here.
// flagList is where the answer is enforced.
bool ScenarioMaySet(const std::string& flag) {
  static const std::set<std::string> fixed{
      "--listen",        "--account",     "--accounts-file", "--tls-cert", "--tls-key",
      "--tls-client-ca", "--record",      "--scenario",      "--mo",       "--mo-stdin",
      "--stats",         "--max-seconds", "--help"};
  return !fixed.count(flag);
}

Scenario ParseScenario(const std::string& text, const std::string& name) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    throw EUsage(name + ": not JSON: " + e.what());
  }
  if (!document.is_object()) throw EUsage(name + ": a scenario is an object");
  Scenario scenario;
  // The type checks in parseStep do not cover each conversion, so json's own exceptions are caught
  // around the whole walk.
  try {
    for (const auto& [key, value] : document.items()) {
      // "about" is accepted but not read, which leaves room for a description in the file.
      if (key != "flags" && key != "steps" && key != "about") {
        throw EUsage(name + ": unknown key \"" + key + "\"");
      }
    }
    if (document.contains("flags")) scenario.Flags = flagList(document["flags"], name);
    if (document.contains("steps")) {
      if (!document["steps"].is_array()) throw EUsage(name + ": steps are a list");
      std::size_t n = 0;
      for (const json& step : document["steps"]) {
        // n is raised before use, so the first step is called step 1 in errors.
        scenario.Steps.push_back(parseStep(step, name + ": step " + std::to_string(++n)));
      }
    }
  } catch (const json::exception& e) {
    throw EUsage(name + ": " + e.what());
  }
  return scenario;
}

Scenario LoadScenario(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw EUsage("cannot read " + path);
  std::stringstream text;
  // An empty file gives empty text, which ParseScenario then reports as not JSON.
  text << file.rdbuf();
  return ParseScenario(text.str(), path);
}

}  // namespace smsc_sim
