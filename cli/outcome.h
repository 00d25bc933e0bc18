#pragma once

namespace talvo::cli {

// How far a message got.
enum class Outcome { Created, Accepted, Transmitted, Delivered, Undeliverable, Refused };

}  // namespace talvo::cli
