// The reader of cached dictionary payloads: never crashes, and whatever it accepts writes back
// out, reads again to the same entry and writes to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dictionary_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = pavendor::dictionary::deserialize_entry(text);
  if (!entry) return 0;
  const std::string written = pavendor::dictionary::serialize_entry(*entry);
  auto again = pavendor::dictionary::deserialize_entry(written);
  if (!again || *again != *entry) std::abort();
  if (pavendor::dictionary::serialize_entry(*again) != written) std::abort();
  return 0;
}
