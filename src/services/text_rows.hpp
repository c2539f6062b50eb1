#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pavendor::dictionary {

// Calls `row` with the N tab-separated fields of each line of `text`, every line ending in '\n'.
// The built-in word tables are kept as text of this kind: a table of views would hold an address
// per word, which the program's loader writes at every start into pages of the program's own
// (about 330 KiB for the tables), whether a lookup ever reads them or not.
template <std::size_t N, typename Row>
void for_each_text_row(std::string_view text, Row&& row) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::array<std::string_view, N> fields;
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const auto tab = line.find('\t');
      fields[i] = line.substr(0, tab);
      line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    fields[N - 1] = line;
    row(fields);
  }
}

}  // namespace pavendor::dictionary
