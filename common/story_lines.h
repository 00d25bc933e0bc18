/*
 * Puts together the wording of connection and message events, with the address, id or reason set
 * in as given. The functions are inline, so several source files can include this header, and they
 * keep no state. Each returns UTF-16, which a UTF-8 console needs converted, for instance with
 * ToUtf8.
 */
#pragma once

// The lines a connection's and a message's story is told in: the window's
// log and the command line print the same ones.

#include <cstdint>
#include <string>

namespace talvo::story {

inline std::u16string Created(const std::u16string& smsId) {
  return u"SMS was created with SMS ID: " + smsId;
}
inline std::u16string Connecting(const std::u16string& address) {
  return u"Connecting to " + address;
}
inline std::u16string Connected(const std::u16string& address) {
  return u"Connected to " + address;
}
inline std::u16string CouldNotConnect(const std::u16string& address) {
  return u"Could not connect to " + address;
}
inline std::u16string Disconnected(const std::u16string& address) {
  return u"Disconnected from " + address;
}
// The code comes in as text, so a number must be converted first: u"5" and u"timeout" give "Error
// 5 (timeout)".
inline std::u16string Error(const std::u16string& code, const std::u16string& message) {
  return u"Error " + code + u" (" + message + u")";
}
inline std::u16string Accepted(const std::u16string& smsId) {
  return u"SMS was accepted by the message engine for delivery. SMS ID: " + smsId;
}
inline std::u16string Transmitted(const std::u16string& smsId) {
  return u"SMS was accepted by the GSM service provider for delivery. SMS ID: " + smsId;
}
inline std::u16string Delivered(const std::u16string& smsId) {
  return u"SMS arrived to the recepient phone. SMS ID: " + smsId;
}
inline std::u16string Undeliverable(const std::u16string& smsId) {
  return u"SMS could not be delivered by the message engine. SMS ID: " + smsId;
}
inline std::u16string Rejected(const std::u16string& smsId) {
  return u"SMS was rejected. SMS ID: " + smsId;
}
// The full stop after the reason is added here; a reason that ends in one would show two.
inline std::u16string RejectedReason(const std::u16string& smsId, const std::u16string& reason) {
  return u"Why it was rejected: " + reason + u". SMS ID: " + smsId;
}
inline std::u16string UndeliverableReason(const std::u16string& smsId,
                                          const std::u16string& reason) {
  return u"Why it was not delivered: " + reason + u". SMS ID: " + smsId;
}
inline std::u16string DriverEvent(const std::u16string& text) { return u"Note: " + text; }
// Just a space parts sender and text, and line breaks in the text stay, so one message can fill
// several lines.
inline std::u16string Received(const std::u16string& originator, const std::u16string& text) {
  return u"SMS received from " + originator + u" " + text;
}

}  // namespace talvo::story
