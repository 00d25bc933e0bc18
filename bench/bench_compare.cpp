// Compares end-to-end benchmark runs of two builds made in one session:
//
//   bench_compare --ref A1.json A2.json ... --this B1.json B2.json ...
//
// Every figure both builds wrote (a row of the throughput table by its
// window) is printed as the median of each side's runs, the spread of this
// build's runs, and this build's median as a ratio to the earlier one's.
// Series (histograms, each run's rate) are left out: their medians mean
// nothing. Figures only one side wrote are listed by name.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::literals::operator""_json_pointer;
using Figures = std::map<std::string, std::vector<double>>;  // name -> one value a run

void flatten(const nlohmann::json& node, const std::string& name, Figures& out) {
  if (node.is_number()) {
    out[name].push_back(node.get<double>());
  } else if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      flatten(value, name.empty() ? key : name + "." + key, out);
    }
  } else if (node.is_array()) {
    // Rows named by their window; other lists are series.
    for (const auto& row : node) {
      if (row.is_object() && row.contains("window") && row["window"].is_number()) {
        flatten(row, name + "[" + row["window"].dump() + "]", out);
      }
    }
  }
}

// Each run's figures, and the machine's one-minute load average as it
// started (a busy machine explains a run that stands out).
Figures read(const std::vector<std::string>& files, std::string& loads) {
  Figures figures;
  for (const auto& file : files) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    const auto run = nlohmann::json::parse(in);
    flatten(run, "", figures);
    const auto load = run.value("/machine/load_average_at_start/0"_json_pointer, -1.0);
    char text[16];
    std::snprintf(text, sizeof text, " %.2f", load);
    loads += text;
  }
  return figures;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string> ref, current;
    std::vector<std::string>* into = nullptr;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--ref") {
        into = &ref;
      } else if (a == "--this") {
        into = &current;
      } else if (into) {
        into->push_back(a);
      } else {
        throw std::runtime_error("usage: bench_compare --ref FILE... --this FILE...");
      }
    }
    if (ref.empty() || current.empty()) {
      throw std::runtime_error("usage: bench_compare --ref FILE... --this FILE...");
    }
    std::string refLoads, currentLoads;
    const Figures before = read(ref, refLoads);
    const Figures after = read(current, currentLoads);
    std::printf("load average as each run started: ref%s; this%s\n", refLoads.c_str(),
                currentLoads.c_str());
    std::printf("%-58s %12s %12s %8s  %s\n", "figure (medians)", "ref", "this", "ratio",
                "this: spread");
    std::vector<std::string> onlyOne;
    for (const auto& [name, values] : after) {
      const auto earlier = before.find(name);
      if (earlier == before.end()) {
        onlyOne.push_back(name + " (this build only)");
        continue;
      }
      const double was = median(earlier->second);
      const double is = median(values);
      const auto [low, high] = std::minmax_element(values.begin(), values.end());
      char ratio[16] = "-";
      if (was != 0) std::snprintf(ratio, sizeof ratio, "%.3f", is / was);
      std::printf("%-58s %12.6g %12.6g %8s  %.6g-%.6g\n", name.c_str(), was, is, ratio, *low,
                  *high);
    }
    for (const auto& [name, values] : before) {
      if (!after.count(name)) onlyOne.push_back(name + " (ref only)");
    }
    for (const auto& name : onlyOne) std::printf("  %s\n", name.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_compare: %s\n", e.what());
    return 1;
  }
}
