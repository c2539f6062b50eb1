// The list reader of stored senses: never crashes, and reads every text as the strict reader
// does, the same senses where that one reads it and none where it refuses it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/vocabulary_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = pavendor::db::deserialize_senses(text);
  const auto stored = pavendor::db::read_stored_senses(text);
  if (stored.has_value() != strict.ok()) std::abort();
  if (stored && *stored != strict.value()) std::abort();
  return 0;
}
