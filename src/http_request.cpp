#include "http_request.hpp"

#include <algorithm>
#include <charconv>

#include "encoding.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

// Longest chunk-size line (extensions included) and all trailer lines together.
constexpr std::size_t kMaxChunkLine = 1024;
constexpr std::size_t kMaxTrailerBytes = 8 * 1024;

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar);
}

// Field values may hold blanks, tabs, visible ASCII and any byte above it, never other controls.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool is_target(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F;
  });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool parse_request_line(std::string_view line, HttpRequest& request) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const auto method = line.substr(0, first);
  const auto target = line.substr(first + 1, second - first - 1);
  const auto version = line.substr(second + 1);
  if (!is_token(method) || !is_target(target)) return false;
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else {
    return false;
  }
  request.method = std::string(method);
  request.target = std::string(target);
  return true;
}

bool parse_header_line(std::string_view line, HttpRequest& request) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // No blank may stand between the name and the colon, and a line may not continue the last one.
  const auto name = line.substr(0, colon);
  const auto value = trim_blanks(line.substr(colon + 1));
  if (!is_token(name) || !is_field_value(value)) return false;
  request.headers.emplace_back(ascii_lower(name), std::string(value));
  return true;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool HttpRequest::header_lists(std::string_view name, std::string_view token) const {
  for (const auto& [key, value] : headers) {
    if (key != name) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (equals_ignoring_case(trim_blanks(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::optional<std::string> HttpRequest::path() const {
  return percent_decode(std::string_view(target).substr(0, target.find('?')));
}

std::optional<std::string> HttpRequest::query(std::string_view name) const {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  const auto decode = [](std::string_view text) {
    std::string plain(text);
    std::replace(plain.begin(), plain.end(), '+', ' ');
    return percent_decode(plain);
  };
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const auto pair = rest.substr(0, amp);
    const auto equals = pair.find('=');
    if (decode(pair.substr(0, equals)) == name) {
      if (equals == std::string_view::npos) return std::string();
      return decode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool HttpRequest::keep_alive() const {
  if (header_lists("connection", "close")) return false;
  return minor_version >= 1 || header_lists("connection", "keep-alive");
}

bool HttpRequest::accepts_encoding(std::string_view coding) const {
  std::optional<bool> named, wildcard;
  for (const auto& [key, value] : headers) {
    if (key != "accept-encoding") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const auto semicolon = element.find(';');
      const auto name = trim_blanks(element.substr(0, semicolon));
      bool allowed = true;
      if (semicolon != std::string_view::npos) {
        auto param = trim_blanks(element.substr(semicolon + 1));
        if (param.size() >= 2 && ascii_lower(param[0]) == 'q' && param[1] == '=') {
          param = trim_blanks(param.substr(2));
          // "0", "0.", "0.0" up to "0.000" refuse the coding; every other weight admits it.
          allowed =
              !(param.starts_with('0') && param.find_first_not_of("0.") == std::string_view::npos);
        }
      }
      if (equals_ignoring_case(name, coding)) {
        named = named.value_or(false) || allowed;
      } else if (name == "*") {
        wildcard = wildcard.value_or(false) || allowed;
      }
    }
  }
  return named.value_or(wildcard.value_or(false));
}

HttpHead parse_request_head(std::string_view bytes, const HttpHeadLimits& limits) {
  HttpHead head;
  const std::string_view window = bytes.substr(0, limits.max_head_bytes);
  std::size_t pos = 0;
  bool have_request_line = false;
  std::size_t headers = 0;
  std::size_t hosts = 0;
  for (;;) {
    const auto newline = window.find('\n', pos);
    if (newline == std::string_view::npos) {
      head.status = bytes.size() >= limits.max_head_bytes ? HttpHead::Status::TooLarge
                                                          : HttpHead::Status::Incomplete;
      return head;
    }
    std::string_view line = window.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = newline + 1;
    if (!have_request_line) {
      if (line.empty()) continue;
      if (!parse_request_line(line, head.request)) {
        head.status = HttpHead::Status::Malformed;
        return head;
      }
      have_request_line = true;
      continue;
    }
    if (line.empty()) {
      head.status = HttpHead::Status::Complete;
      head.length = pos;
      return head;
    }
    if (++headers > limits.max_headers) {
      head.status = HttpHead::Status::TooLarge;
      return head;
    }
    // A second Host leaves the request's host in doubt, which HTTP/1.1 refuses.
    if (!parse_header_line(line, head.request) ||
        (head.request.headers.back().first == "host" && ++hosts > 1)) {
      head.status = HttpHead::Status::Malformed;
      return head;
    }
  }
}

BodyFraming body_framing(const HttpRequest& request) {
  BodyFraming framing;
  bool chunked = false;
  bool other_coding = false;
  bool has_length = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "transfer-encoding") {
      if (equals_ignoring_case(trim_blanks(value), "chunked") && !chunked) {
        chunked = true;
      } else {
        other_coding = true;
      }
    } else if (name == "content-length") {
      std::uint64_t length = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      const bool number = !value.empty() && ec == std::errc() && end == value.data() + value.size();
      if (!number || (has_length && length != framing.length)) {
        framing.kind = BodyFraming::Kind::Invalid;
        return framing;
      }
      has_length = true;
      framing.length = length;
    }
  }
  if (other_coding || (chunked && has_length)) {
    framing.kind = BodyFraming::Kind::Invalid;
  } else if (chunked) {
    framing.kind = BodyFraming::Kind::Chunked;
  } else if (has_length && framing.length > 0) {
    framing.kind = BodyFraming::Kind::Length;
  }
  return framing;
}

void ChunkedDecoder::end_size_line() {
  m_size_digits = 0;
  m_line_bytes = 0;
  m_state = m_remaining == 0 ? State::TrailerStart : State::Data;
}

ChunkedDecoder::Status ChunkedDecoder::feed(std::string_view& input, std::string& out) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (m_state != State::End) {
    if (input.empty()) return Status::NeedMore;
    if (m_state == State::Data) {
      const auto take =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, input.size()));
      out.append(input.substr(0, take));
      input.remove_prefix(take);
      m_remaining -= take;
      if (m_remaining == 0) m_state = State::DataEnd;
      continue;
    }
    const char c = input.front();
    input.remove_prefix(1);
    switch (m_state) {
      case State::Size:
        if (const int digit = hex(c); digit >= 0) {
          // Fifteen digits are far past any body the server takes, and cannot overflow.
          if (++m_size_digits > 15) return Status::Malformed;
          m_remaining = m_remaining * 16 + static_cast<std::uint64_t>(digit);
          ++m_line_bytes;
        } else if (m_size_digits == 0) {
          return Status::Malformed;
        } else if (c == ';' || c == ' ' || c == '\t') {
          m_state = State::Extension;
        } else if (c == '\r') {
          m_state = State::SizeLf;
        } else if (c == '\n') {
          end_size_line();
        } else {
          return Status::Malformed;
        }
        break;
      case State::Extension:
        if (++m_line_bytes > kMaxChunkLine) return Status::Malformed;
        if (c == '\n') end_size_line();
        break;
      case State::SizeLf:
        if (c != '\n') return Status::Malformed;
        end_size_line();
        break;
      case State::DataEnd:
        if (c == '\r') {
          m_state = State::DataLf;
        } else if (c == '\n') {
          m_state = State::Size;
        } else {
          return Status::Malformed;
        }
        break;
      case State::DataLf:
        if (c != '\n') return Status::Malformed;
        m_state = State::Size;
        break;
      case State::TrailerStart:
      case State::Trailer:
        if (++m_trailer_bytes > kMaxTrailerBytes) return Status::Malformed;
        if (c == '\n') {
          // A line with nothing but its CR ends the trailer.
          m_state = m_line_bytes == 0 ? State::End : State::TrailerStart;
          m_line_bytes = 0;
        } else {
          if (c != '\r') ++m_line_bytes;
          m_state = State::Trailer;
        }
        break;
      case State::Data:
      case State::End:
        break;
    }
  }
  return Status::Done;
}

}  // namespace pavendor
