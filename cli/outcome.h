#pragma once

namespace talvo::cli {

// How far a message got. Unknown: its answer never came (the link or the
// program ended first): the engine may have it. NoReceipt: accepted, and no
// receipt is awaited for it any more (none came in time, or none can name
// it).
enum class Outcome {
  Created,
  Accepted,
  Transmitted,
  Delivered,
  Undeliverable,
  Refused,
  Unknown,
  NoReceipt
};

}  // namespace talvo::cli
