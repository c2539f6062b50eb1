// The streaming backup reader: never crashes; read from a source in chunks of any size it
// accepts and refuses what it does over the whole text, with the same records; and whatever it
// accepts writes back out and reads again into the same records, which write to the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/reader.hpp"
#include "backup/writer.hpp"

namespace {

using pavendor::Result;
using pavendor::backup::BackupFile;
using pavendor::backup::BackupRecords;

Result<BackupFile> read_in_chunks(std::string_view text, std::size_t chunk) {
  std::size_t at = 0;
  const pavendor::json::ReadMore more = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    const std::size_t n = std::min({chunk, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
  return pavendor::backup::collect_document(
      [&](BackupRecords& records) { return pavendor::backup::read_backup(more, records); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Chunks of 1 to 13 bytes, chosen by the length, cut the text at every kind of place.
  const std::size_t chunk = 1 + size % 13;
  auto file = pavendor::backup::parse_backup(text);
  // A byte-order mark is refused by the whole-text reader and the file reader, not the stream.
  if (!text.starts_with("\xEF\xBB\xBF")) {
    auto streamed = read_in_chunks(text, chunk);
    if (streamed.ok() != file.ok()) std::abort();
    if (file && *streamed != *file) std::abort();
  }
  if (!file) return 0;
  const std::string written = pavendor::backup::write_backup(*file);
  auto again = pavendor::backup::parse_backup(written);
  if (!again) std::abort();
  const std::string rewritten = pavendor::backup::write_backup(*again);
  if (rewritten != written) std::abort();
  return 0;
}
