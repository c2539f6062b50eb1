// The streaming backup reader: never crashes, and whatever it accepts writes back out and reads
// again into the same records, which write to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/reader.hpp"
#include "backup/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = pavendor::backup::parse_backup(text);
  if (!file) return 0;
  const std::string written = pavendor::backup::write_backup(*file);
  auto again = pavendor::backup::parse_backup(written);
  if (!again) std::abort();
  const std::string rewritten = pavendor::backup::write_backup(*again);
  if (rewritten != written) std::abort();
  return 0;
}
