#pragma once

// Reads a counter of the transport's own metrics endpoint (metrics_listen),
// as a scraper would: for what the transport counts but does not tell the
// component, such as throttling answers, which it retries without a word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::cli {

// The address in the transport's note "Metrics are served at
// http://IP:PORT/metrics"; nothing for any other text.
struct MetricsAddress {
  std::string Host;
  std::uint16_t Port = 0;
};
std::optional<MetricsAddress> MetricsAddressIn(std::string_view note);

// The sum of the samples of counter name in a Prometheus text page;
// nothing when it has none.
std::optional<std::uint64_t> CounterIn(std::string_view page, std::string_view name);

// The samples of counter name by their session label (sessions=N), in the
// order of the sessions; empty when the page labels none.
std::vector<std::uint64_t> CounterBySession(std::string_view page, std::string_view name);

// How many sessions have a link bound (talvo_link_state's state="bound" at
// 1, by session label); 0 when the page labels none.
std::size_t BoundSessionsIn(std::string_view page);

// One GET of http://HOST:PORT/metrics, waiting at most a fifth of a second
// (the endpoint is on this machine and answers at once); the body, or
// nothing.
std::optional<std::string> ScrapeMetrics(const MetricsAddress& at);

}  // namespace talvo::cli
