#pragma once

// The words spoken across the transport library's C interface
// (talvoclient.h): request types, the answer that accepts an envelope, info
// types, connection states and the message types of envelopes. Both sides
// use these names, so that a misspelling is a compile error rather than a
// notification nobody hears.

namespace talvo {

// Requests: infoReceivedStart's RequestType.
inline constexpr char kRequestConnect[] = "connect";
inline constexpr char kRequestDisconnect[] = "disconnect";
inline constexpr char kRequestEnvelope[] = "envelope";

// The answer to an "envelope" request that the library took.
inline constexpr char kAnswerAccepted[] = "accepted";

// Info types: the notification callback's InfoType.
inline constexpr char kInfoEnvelope[] = "envelope";
inline constexpr char kInfoSendSuccess[] = "sendSuccess";  // "SMSID;message ids"
inline constexpr char kInfoSendFailed[] = "sendFailed";    // "SMSID;reason"
inline constexpr char kInfoConnectionState[] = "connectionState";
inline constexpr char kInfoConnectionLinkDown[] = "connectionLinkDown";
inline constexpr char kInfoConnectionInvalidUser[] = "connectionInvalidUser";
inline constexpr char kInfoConnectionNoresponse[] = "connectionNoresponse";
inline constexpr char kInfoUnknownError[] = "unknownError";
inline constexpr char kInfoDriverEventDetailed[] = "driverEventDetailed";

// The data of a "connectionState" notification.
inline constexpr char kStateOffline[] = "offline";
inline constexpr char kStateConnecting[] = "connecting";
inline constexpr char kStateOnline[] = "online";

// Envelope message types, and the outcomes a delivery report's body carries.
inline constexpr char kTypeText[] = "SMS:TEXT";
inline constexpr char kTypeTextUCS2[] = "SMS:TEXT:UCS2";
inline constexpr char kTypeGsmText[] = "GSMSMS";
inline constexpr char kTypeDeliveryReport[] = "DELIVERYREPORT";
inline constexpr char kReportTransmitted[] = "1";  // en route, or accepted by the provider
inline constexpr char kReportDelivered[] = "0";
inline constexpr char kReportUndeliverable[] = "2";

}  // namespace talvo
