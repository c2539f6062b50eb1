#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavendor {

// An HTTP/1.x request head as the browser mode's server reads it from the page.
struct HttpRequest {
  std::string method;  // as sent: methods are case-sensitive
  std::string target;  // as sent, query included
  int minor_version = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
  // Whether a comma-separated header (Connection, Transfer-Encoding) lists `token`, in any case.
  bool header_lists(std::string_view name, std::string_view token) const;
  // The target before any "?", percent-decoded; none when an escape is malformed.
  std::optional<std::string> path() const;
  // The first query parameter of that name, percent-decoded ("+" is a blank).
  std::optional<std::string> query(std::string_view name) const;
  // Whether the connection may carry another request after this one's answer.
  bool keep_alive() const;
  // Whether Accept-Encoding admits `coding` (lower case): named, or covered by "*", with a
  // quality above zero.
  bool accepts_encoding(std::string_view coding) const;
};

struct HttpHeadLimits {
  std::size_t max_head_bytes = 32 * 1024;
  std::size_t max_headers = 100;
};

struct HttpHead {
  enum class Status { Incomplete, Complete, Malformed, TooLarge };
  Status status = Status::Incomplete;
  std::size_t length = 0;  // bytes of the head, its empty line included (Complete only)
  HttpRequest request;     // Complete only
};

// Reads a request head from the start of `bytes` (empty lines before it are skipped, as RFC 9112
// allows). Incomplete until the empty line arrives; TooLarge once the head, or the number of its
// headers, passes the limits without it; Malformed for a line that breaks the syntax, and for a
// second Host header.
HttpHead parse_request_head(std::string_view bytes, const HttpHeadLimits& limits = {});

// How the body of a parsed request is delimited.
struct BodyFraming {
  enum class Kind { None, Length, Chunked, Invalid };
  Kind kind = Kind::None;
  std::uint64_t length = 0;  // Length only
};

// Invalid for what a server must refuse: a Content-Length that is not a number or repeats with
// another value, a transfer coding other than chunked alone, or both headers at once.
BodyFraming body_framing(const HttpRequest& request);

// Decodes a chunked body as it arrives, holding only the state between calls. Chunk extensions
// are skipped; trailer fields are read and dropped.
class ChunkedDecoder {
 public:
  enum class Status { NeedMore, Done, Malformed };

  // Takes what it can from the front of `input` (advancing it) and appends the data to `out`.
  // Stops at the end of the body, leaving what follows in `input`.
  Status feed(std::string_view& input, std::string& out);

 private:
  enum class State { Size, Extension, SizeLf, Data, DataEnd, DataLf, TrailerStart, Trailer, End };

  void end_size_line();

  State m_state = State::Size;
  std::uint64_t m_remaining = 0;
  std::size_t m_size_digits = 0;
  std::size_t m_line_bytes = 0;     // of the size line or trailer line being read
  std::size_t m_trailer_bytes = 0;  // of all trailer lines
};

}  // namespace pavendor
