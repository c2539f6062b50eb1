// A text file in UTF-16 behind its byte-order mark: whatever the bytes, in either order, the
// text is well-formed UTF-8 with one character for every whole unit or pair. The same holds of
// the order told without a mark, and of the bytes read as Windows-1252 (one character a byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto order : {pavendor::ByteOrder::LittleEndian, pavendor::ByteOrder::BigEndian}) {
    const std::string text = pavendor::utf16_to_utf8(bytes, order);
    if (!pavendor::is_valid_utf8(text)) std::abort();
    // At most three bytes for each unit (a pair of units makes four), and the odd byte's mark.
    if (text.size() > size / 2 * 3 + 3) std::abort();
    if (size >= 2 && text.empty()) std::abort();
  }
  if (const auto order = pavendor::bomless_utf16_order(bytes)) {
    if (size % 2 != 0 || !pavendor::is_valid_utf8(pavendor::utf16_to_utf8(bytes, *order))) {
      std::abort();
    }
  }
  const std::string ansi = pavendor::windows_1252_to_utf8(bytes);
  if (!pavendor::is_valid_utf8(ansi) || ansi.size() < size || ansi.size() > size * 3) std::abort();
  return 0;
}
