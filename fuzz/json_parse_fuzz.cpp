// The bounded parser of outside JSON: never crashes, never recurses past its depth limit, and
// whatever it accepts writes back out and parses again to the same value. Noting repeated keys
// reads the same value as the loose parse and notes one exactly when the strict parse refuses
// the text for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool accepted[2] = {false, false};
  for (const bool strict : {false, true}) {
    const pavendor::json::ParseOptions options{.max_bytes = 1 << 20,
                                               .refuse_duplicate_keys = strict};
    auto parsed = pavendor::json::parse(text, options);
    if (!parsed) continue;
    accepted[strict] = true;
    const std::string again = parsed->dump();
    auto reparsed = pavendor::json::parse(again, options);
    if (!reparsed || *reparsed != *parsed) std::abort();
  }
  const auto noted = pavendor::json::parse_noting_duplicates(text, {.max_bytes = 1 << 20});
  if (noted.ok() != accepted[false]) std::abort();
  if (noted.ok()) {
    const auto loose = pavendor::json::parse(text, {.max_bytes = 1 << 20});
    if (noted->value != *loose) std::abort();
    if (noted->duplicate.has_value() == accepted[true]) std::abort();
  }
  return 0;
}
