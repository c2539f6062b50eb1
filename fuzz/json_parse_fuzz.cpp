// The bounded parser of outside JSON: never crashes, never recurses past its depth limit, and
// whatever it accepts writes back out and parses again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool strict : {false, true}) {
    const pavendor::json::ParseOptions options{.max_bytes = 1 << 20,
                                               .refuse_duplicate_keys = strict};
    auto parsed = pavendor::json::parse(text, options);
    if (!parsed) continue;
    const std::string again = parsed->dump();
    auto reparsed = pavendor::json::parse(again, options);
    if (!reparsed || *reparsed != *parsed) std::abort();
  }
  return 0;
}
