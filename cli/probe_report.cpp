#include "cli/probe_report.h"

#include <ostream>
#include <sstream>

#include "cli/json_text.h"

namespace talvo::cli {

std::string Evidence(const smpp::Pdu& pdu) {
  std::string text = smpp::Describe(pdu);
  return text.size() > 220 ? text.substr(0, 217) + "..." : text;
}

void ProbeReport::Learnt(std::string topic, std::string text, std::vector<std::string> evidence) {
  m_findings.push_back({std::move(topic), std::move(text), std::move(evidence)});
}

void ProbeReport::NotLearnt(std::string text) { m_unknown.push_back(std::move(text)); }

void ProbeReport::Set(std::string key, std::string value, std::string why) {
  m_settings.push_back({std::move(key), std::move(value), std::move(why)});
}

void ProbeReport::Remark(std::string text) { m_remarks.push_back(std::move(text)); }

void ProbeReport::Print(std::ostream& out) const {
  std::string topic;
  for (const auto& f : m_findings) {
    if (f.Topic != topic) out << f.Topic << "\n";
    topic = f.Topic;
    out << "  " << f.Text << "\n";
    for (const auto& e : f.Evidence) {
      if (!e.empty()) out << "      " << e << "\n";
    }
  }
  if (!m_unknown.empty()) {
    out << "not learnt\n";
    for (const auto& u : m_unknown) out << "  " << u << "\n";
  }
  out << "\nsettings that fit (paste into the settings file):\n[transport]\n";
  for (const auto& s : m_settings)
    out << "# " << s.Why << "\n" << s.Key << " = " << s.Value << "\n";
  for (const auto& r : m_remarks) out << "# " << r << "\n";
}

std::string ProbeReport::Json(const ProbeSubject& subject) const {
  std::ostringstream o;
  o << "{\n  \"engine\": " << JsonString(subject.Engine)
    << ",\n  \"messages_sent\": " << subject.MessagesSent << ",\n  \"findings\": [";
  for (std::size_t i = 0; i < m_findings.size(); ++i) {
    const Finding& f = m_findings[i];
    o << (i ? ",\n    " : "\n    ") << "{\"topic\": " << JsonString(f.Topic)
      << ", \"text\": " << JsonString(f.Text) << ", \"evidence\": [";
    for (std::size_t k = 0; k < f.Evidence.size(); ++k)
      o << (k ? ", " : "") << JsonString(f.Evidence[k]);
    o << "]}";
  }
  o << "\n  ],\n  \"not_learnt\": [";
  for (std::size_t i = 0; i < m_unknown.size(); ++i)
    o << (i ? ", " : "") << JsonString(m_unknown[i]);
  o << "],\n  \"settings\": {";
  for (std::size_t i = 0; i < m_settings.size(); ++i) {
    o << (i ? ", " : "") << JsonString(m_settings[i].Key) << ": "
      << JsonString(m_settings[i].Value);
  }
  o << "},\n  \"remarks\": [";
  for (std::size_t i = 0; i < m_remarks.size(); ++i)
    o << (i ? ", " : "") << JsonString(m_remarks[i]);
  o << "]\n}\n";
  return o.str();
}

std::string ProbeReport::Html(const ProbeSubject& subject) const {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>talvo-sms probe: "
    << HtmlText(subject.Engine)
    << "</title><style>body{font-family:sans-serif;margin:2em;color:#222}"
    << "pre{background:#f4f4f4;padding:.4em;white-space:pre-wrap}.evidence{font-size:12px}"
    << "</style></head><body>\n<h1>Probe of " << HtmlText(subject.Engine) << "</h1>\n<p>"
    << subject.MessagesSent << " messages sent, all to " << HtmlText(subject.To) << ".</p>\n";
  std::string topic;
  for (const auto& f : m_findings) {
    if (f.Topic != topic)
      o << (topic.empty() ? "" : "</ul>\n") << "<h2>" << HtmlText(f.Topic) << "</h2><ul>";
    topic = f.Topic;
    o << "<li>" << HtmlText(f.Text);
    for (const auto& e : f.Evidence) {
      if (!e.empty()) o << "<pre class=\"evidence\">" << HtmlText(e) << "</pre>";
    }
    o << "</li>";
  }
  if (!topic.empty()) o << "</ul>\n";
  if (!m_unknown.empty()) {
    o << "<h2>Not learnt</h2><ul>";
    for (const auto& u : m_unknown) o << "<li>" << HtmlText(u) << "</li>";
    o << "</ul>\n";
  }
  o << "<h2>Settings that fit</h2><pre>[transport]\n";
  for (const auto& s : m_settings)
    o << "# " << HtmlText(s.Why) << "\n" << HtmlText(s.Key + " = " + s.Value) << "\n";
  for (const auto& r : m_remarks) o << "# " << HtmlText(r) << "\n";
  o << "</pre>\n</body></html>\n";
  return o.str();
}

}  // namespace talvo::cli
