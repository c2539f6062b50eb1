// The request readers of the two loopback servers: never crash, stay within their limits, and
// read the same request however its bytes are split into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_request.hpp"
#include "media.hpp"

namespace {

using namespace pavendor;

// Parses the head from the full text, then checks it against a prefix or, for a chunked request,
// goes on to compare two decodings of the body. An abort is how a broken rule reaches the fuzzer.
void check_browser_head(std::string_view text, std::size_t split) {
  const HttpHeadLimits limits{.max_head_bytes = 4096, .max_headers = 50};
  const auto head = parse_request_head(text, limits);
  if (head.status != HttpHead::Status::Complete) {
    // Whatever is refused or awaited is never complete on a shorter prefix.
    if (split < text.size() &&
        parse_request_head(text.substr(0, split), limits).status == HttpHead::Status::Complete) {
      std::abort();
    }
    return;
  }
  // The head's length must lie inside the text, since the body is cut from that offset below.
  if (head.length > text.size() || head.length > limits.max_head_bytes) std::abort();
  if (head.request.headers.size() > limits.max_headers) std::abort();
  const auto& request = head.request;
  (void)request.path();
  (void)request.query("token");
  (void)request.keep_alive();
  (void)request.accepts_encoding("br");
  if (body_framing(request).kind != BodyFraming::Kind::Chunked) return;

  // The body after the head, decoded at once and in two pieces split anywhere.
  const auto body = text.substr(head.length);
  // feed moves the view it is given past the bytes it used, so what remains in rest can be
  // compared as well as the decoded text.
  ChunkedDecoder whole_decoder;
  std::string whole;
  std::string_view rest = body;
  const auto whole_status = whole_decoder.feed(rest, whole);
  ChunkedDecoder split_decoder;
  std::string pieces;
  // Adding one lets the cut fall at either end and avoids dividing by zero on an empty body: split
  // 300 with 10 bytes gives 300 % 11 = 3.
  const auto cut = split % (body.size() + 1);
  std::string_view first = body.substr(0, cut);
  auto status = split_decoder.feed(first, pieces);
  std::string_view second = body.substr(cut);
  if (status == ChunkedDecoder::Status::NeedMore) {
    status = split_decoder.feed(second, pieces);
  } else {
    // Decoding ended within the first piece, so the second was not fed. The pieces are adjacent in
    // body, so one view can span both leftovers: with 20 bytes cut at 15 and decoding ended at 12,
    // 3 + 5 = 8 remain.
    second = std::string_view(first.data(), first.size() + second.size());
  }
  if (status != whole_status) std::abort();
  // After malformed input only the statuses have to agree, not the partial output or the position.
  if (status != ChunkedDecoder::Status::Malformed &&
      (pieces != whole || second.size() != rest.size())) {
    std::abort();
  }
  // Chunk framing only adds bytes, so decoded data cannot outgrow its encoded form.
  if (whole.size() > body.size()) std::abort();
}

void check_media_head(std::string_view text, std::size_t split) {
  const MediaLimits limits{.max_line_bytes = 512, .max_header_lines = 20, .max_head_bytes = 2048};
  MediaHeadReader whole(limits);
  auto whole_status = whole.read(text);
  // Telling the reader that the input has closed forces a verdict, so Incomplete is no longer an
  // acceptable result for either reader below.
  if (whole_status == MediaHeadReader::Status::Incomplete) {
    whole_status = whole.read({}, MediaHeadEnd::Closed);
  }
  MediaHeadReader pieces(limits);
  const auto cut = split % (text.size() + 1);
  auto status = pieces.read(text.substr(0, cut));
  if (status == MediaHeadReader::Status::Incomplete) status = pieces.read(text.substr(cut));
  if (status == MediaHeadReader::Status::Incomplete) {
    status = pieces.read({}, MediaHeadEnd::Closed);
  }
  if (status != whole_status || status == MediaHeadReader::Status::Incomplete) std::abort();
  // The statuses are equal by now, so both readers hold a finished request past this point.
  if (status != MediaHeadReader::Status::Ready) return;
  const auto& a = whole.request();
  const auto& b = pieces.request();
  if (a.method != b.method || a.target != b.target || a.headers.size() != b.headers.size()) {
    std::abort();
  }
  if (a.headers.size() > limits.max_header_lines || whole.size() > limits.max_head_bytes) {
    std::abort();
  }
  // The header counts were found equal above, so one index serves both lists.
  for (std::size_t i = 0; i < a.headers.size(); ++i) {
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose where the input is split.
  const std::size_t split = data[0] | (static_cast<std::size_t>(data[1]) << 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  check_browser_head(text, split);
  check_media_head(text, split);
  return 0;
}
