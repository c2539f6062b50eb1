#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "error.hpp"
#include "json.hpp"

// Reading a JSON document too large to hold, as a stream of events. The bytes come in chunks
// from a source; only the token being read is ever kept whole, so a document costs its largest
// text and the depth of its nesting, not its size. The grammar is RFC 8259's, accepting and
// refusing what `json::parse` does (without its size and depth bounds: the caller bounds the
// source, and nesting is kept on the heap, never the stack), and numbers come as the same values;
// but a NUL byte, which that parser takes for the end of its input, is refused like any other
// stray byte.
namespace pavendor::json {

// Fills `buffer` with up to `size` bytes of the document; answers how many, 0 at its end.
using ReadMore = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// The events of one document, in order. Each answers false to stop the reading; the handler
// keeps its own reason. Texts are handed over decoded and are valid only during the call.
class Events {
 public:
  virtual ~Events() = default;

  virtual bool begin_object() = 0;
  virtual bool end_object() = 0;
  virtual bool begin_array() = 0;
  virtual bool end_array() = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool string(std::string_view text) = 0;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // An integer that fits neither comes as `real`, as the JSON library reads it.
  virtual bool integer(std::int64_t value) = 0;
  virtual bool unsigned_integer(std::uint64_t value) = 0;
  virtual bool real(double value) = 0;
};

enum class StreamEnd : std::uint8_t {
  // The document was read whole; only white space followed it.
  Complete,
  // A handler answered false.
  Stopped,
};

// Reads one document from `more`, handing its events to `events`. A document that is not JSON
// fails with BadResponse naming the problem and the byte where it was found; a failure of the
// source is returned as it is.
Result<StreamEnd> read_stream(const ReadMore& more, Events& events);

// The same over a text held in memory.
Result<StreamEnd> read_stream(std::string_view text, Events& events);

// The tree of a text held in memory, bounded as `json::parse` bounds it (size, depth, and
// duplicate keys when refused), with the same messages for those bounds; for the many small
// texts the stores keep, which it reads several times faster.
Result<Json> parse_tree(std::string_view text, const ParseOptions& options);

}  // namespace pavendor::json
