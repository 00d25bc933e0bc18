// Runs a fuzz target as an ordinary test: every file of the corpus folder
// given on the command line, then a fixed number of seeded mutations of each,
// so that the same inputs are tried on every run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr int kMutationsPerInput = 300;

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void mutate(std::vector<std::uint8_t>& input, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    const std::size_t at = input.empty() ? 0 : rng() % input.size();
    switch (kind(rng)) {
      case 0:  // flip a byte
        if (!input.empty()) input[at] = static_cast<std::uint8_t>(rng());
        break;
      case 1:  // insert a byte
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<std::uint8_t>(rng()));
        break;
      case 2:  // cut the tail
        input.resize(at);
        break;
      default:  // repeat a slice
        if (!input.empty()) {
          const std::size_t len = 1 + rng() % std::min<std::size_t>(input.size() - at, 16);
          std::vector<std::uint8_t> slice(input.begin() + static_cast<std::ptrdiff_t>(at),
                                          input.begin() + static_cast<std::ptrdiff_t>(at + len));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), slice.begin(), slice.end());
        }
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", argv[1]);
    return 1;
  }
  std::mt19937 rng(20261215);
  std::size_t runs = 0;
  for (const auto& file : files) {
    const auto input = readFile(file);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
    for (int i = 0; i < kMutationsPerInput; ++i) {
      auto mutated = input;
      mutate(mutated, rng);
      LLVMFuzzerTestOneInput(mutated.data(), mutated.size());
      ++runs;
    }
  }
  std::printf("%zu inputs from %zu corpus files ran cleanly\n", runs, files.size());
  return 0;
}
