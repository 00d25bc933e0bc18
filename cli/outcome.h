#pragma once

namespace talvo::cli {

// How far a message got. Unknown: its answer never came (the link or the
// program ended first): the engine may have it.
enum class Outcome { Created, Accepted, Transmitted, Delivered, Undeliverable, Refused, Unknown };

}  // namespace talvo::cli
