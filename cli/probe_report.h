#pragma once

// What a probe learnt, each finding with the PDUs that showed it, what it
// could not learn and why, and the settings that fit; told on the console,
// as JSON or as one HTML page.

#include <iosfwd>
#include <string>
#include <vector>

#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

// A PDU as quoted in a finding: decoded, cut to one readable line.
std::string Evidence(const smpp::Pdu& pdu);

struct Finding {
  std::string Topic;
  std::string Text;
  std::vector<std::string> Evidence;  // empty entries are not shown
};

struct FittingSetting {
  std::string Key;
  std::string Value;
  std::string Why;
};

// Which engine was probed and what the probe sent it, for the JSON and the
// page.
struct ProbeSubject {
  std::string Engine;  // host:port
  std::string To;
  int MessagesSent = 0;
};

class ProbeReport {
 public:
  // Findings are shown in the order learnt, under a heading each time the
  // topic changes.
  void Learnt(std::string topic, std::string text, std::vector<std::string> evidence = {});
  void NotLearnt(std::string text);
  void Set(std::string key, std::string value, std::string why);
  // What the settings block says of the engine where no setting is needed:
  // a comment line of its own.
  void Remark(std::string text);

  const std::vector<Finding>& Findings() const { return m_findings; }
  const std::vector<std::string>& Unknown() const { return m_unknown; }
  const std::vector<FittingSetting>& Settings() const { return m_settings; }
  const std::vector<std::string>& Remarks() const { return m_remarks; }

  void Print(std::ostream& out) const;
  std::string Json(const ProbeSubject& subject) const;
  // One page, nothing fetched.
  std::string Html(const ProbeSubject& subject) const;

 private:
  std::vector<Finding> m_findings;
  std::vector<std::string> m_unknown;
  std::vector<FittingSetting> m_settings;
  std::vector<std::string> m_remarks;
};

}  // namespace talvo::cli
