#pragma once

// Catches conversions whose time grows faster than their input. The cost per byte of ordinary
// text is measured once per process; a long repetitive input may cost at most a fixed multiple
// of that, far below what a step that rescans what it has already seen would cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace pavendor::fuzzing {

class LinearGuard {
 public:
  using Convert = std::function<void(std::string_view)>;

  // `typical` is ordinary content; its cost per byte is the yardstick.
  LinearGuard(Convert convert, std::string_view typical) : m_convert(std::move(convert)) {
    std::string sample;
    while (sample.size() < kSampleBytes) sample.append(typical);
    m_seconds_per_byte = best_time(sample) / static_cast<double>(sample.size());
  }

  // `piece` repeated `times` times (or, with no count, to the sample's length) must stay
  // within budget; otherwise the process aborts, which the fuzzer reports with the input.
  void check(std::string_view piece, std::size_t times = 0) const {
    if (piece.empty()) return;
    std::string input;
    if (times == 0) times = (kSampleBytes + piece.size() - 1) / piece.size();
    input.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) input.append(piece);
    const double budget =
        kFactor * m_seconds_per_byte * static_cast<double>(input.size()) + kSlackSeconds;
    // Measured again before failing, so a busy machine is not taken for a slow conversion.
    if (time_once(input) <= budget) return;
    const double seconds = best_time(input);
    if (seconds <= budget) return;
    std::fprintf(stderr, "%zu bytes of a repeated %zu-byte piece took %.3f s, over %.3f s\n",
                 input.size(), piece.size(), seconds, budget);
    std::abort();
  }

 private:
  static constexpr std::size_t kSampleBytes = 32 * 1024;
  static constexpr double kFactor = 100;
  static constexpr double kSlackSeconds = 0.2;

  double time_once(std::string_view input) const {
    const auto start = std::chrono::steady_clock::now();
    m_convert(input);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double best_time(std::string_view input) const {
    double best = time_once(input);
    for (int i = 0; i < 2; ++i) best = std::min(best, time_once(input));
    return best;
  }

  Convert m_convert;
  double m_seconds_per_byte = 0;
};

}  // namespace pavendor::fuzzing
