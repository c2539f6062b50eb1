// The streaming JSON reader, which reads backups: never crashes; read from a source in chunks of
// any size it gives the same events as over the whole text; and the trees it builds are the
// bounded parser's, accepted and refused alike (a NUL byte, which that parser takes for the end
// of its input, is always refused).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "json.hpp"
#include "json_stream.hpp"

namespace {

using pavendor::Result;

// Writes every event down, so that two readings can be compared.
class Log final : public pavendor::json::Events {
 public:
  std::string text;

  bool begin_object() override { return add("{"); }
  bool end_object() override { return add("}"); }
  bool begin_array() override { return add("["); }
  bool end_array() override { return add("]"); }
  bool key(std::string_view name) override { return add(fmt::format("k{}:{}", name.size(), name)); }
  bool string(std::string_view value) override {
    return add(fmt::format("s{}:{}", value.size(), value));
  }
  bool null() override { return add("n"); }
  bool boolean(bool value) override { return add(value ? "t" : "f"); }
  bool integer(std::int64_t value) override { return add(fmt::format("i{}", value)); }
  bool unsigned_integer(std::uint64_t value) override { return add(fmt::format("u{}", value)); }
  bool real(double value) override { return add(fmt::format("r{}", value)); }

 private:
  bool add(std::string_view event) {
    text.append(event).push_back(' ');
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Chunks of 1 to 13 bytes, chosen by the length, cut the text at every kind of place.
  const std::size_t chunk = 1 + size % 13;

  Log whole;
  const auto read_whole = pavendor::json::read_stream(text, whole);
  Log streamed;
  std::size_t at = 0;
  const pavendor::json::ReadMore more = [&](char* buffer, std::size_t room) -> Result<std::size_t> {
    const std::size_t n = std::min({chunk, room, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
  const auto read_streamed = pavendor::json::read_stream(more, streamed);
  if (read_whole.ok() != read_streamed.ok()) std::abort();
  if (read_whole.ok() && whole.text != streamed.text) std::abort();

  const bool nul = text.find('\0') != std::string_view::npos;
  if (nul && read_whole.ok()) std::abort();
  for (const bool strict : {false, true}) {
    const pavendor::json::ParseOptions options{
        .max_bytes = 1 << 20, .max_depth = 16, .refuse_duplicate_keys = strict};
    const auto built = pavendor::json::parse_tree(text, options);
    if (nul) {
      if (built.ok()) std::abort();
      continue;
    }
    const auto expected = pavendor::json::parse(text, options);
    if (built.ok() != expected.ok()) std::abort();
    if (built.ok() && built->dump() != expected->dump()) std::abort();
  }
  return 0;
}
