#include "http_request.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pavendor {
namespace {

using HeadStatus = HttpHead::Status;

TEST(HttpRequestHead, ReadsCompleteHeadsAndRefusesBrokenOnes) {
  struct Case {
    std::string bytes;
    HeadStatus status;
    std::size_t length = 0;
  };
  const std::string ok = "GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {ok, HeadStatus::Complete, ok.size()},
      {ok + "POST /next", HeadStatus::Complete, ok.size()},  // the next request stays unread
      {"GET / HTTP/1.1\nHost: x\n\n", HeadStatus::Complete, 24},
      {"\r\n\r\n" + ok, HeadStatus::Complete, 4 + ok.size()},
      {"GET / HTTP/1.1\r\nHost: x\r\n", HeadStatus::Incomplete},
      {"GET / HTT", HeadStatus::Incomplete},
      {"", HeadStatus::Incomplete},
      {"GET / HTTP/2.0\r\n\r\n", HeadStatus::Malformed},
      {"GET  / HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1 extra\r\n\r\n", HeadStatus::Malformed},
      {"G(T / HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
      {"GET /\x01 HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n", HeadStatus::Malformed},
      // Which of two hosts is meant cannot be told.
      {"GET / HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.0\r\nHost: x\r\nX: 1\r\nHOST: y\r\n\r\n", HeadStatus::Malformed},
      // A broken line is refused before the head is whole.
      {"GET / HTTP/1.1\r\nbad line\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), HeadStatus::TooLarge},
      {"GET / HTTP/1.1\r\n" + std::string(7, 'x') + ": 1\r\n" + "a: 1\r\nb: 1\r\nc: 1\r\n\r\n",
       HeadStatus::TooLarge},
  };
  const HttpHeadLimits limits{.max_head_bytes = 128, .max_headers = 3};
  for (const auto& c : cases) {
    const auto head = parse_request_head(c.bytes, limits);
    EXPECT_EQ(head.status, c.status) << c.bytes;
    if (c.status == HeadStatus::Complete) {
      EXPECT_EQ(head.length, c.length) << c.bytes;
    }
  }
}

TEST(HttpRequestHead, KeepsFieldsAndAnswersQuestionsAboutThem) {
  const auto head = parse_request_head(
      "POST /ipc/plugin%3Agoogle-auth%7Csign_in?token=a%2Bb+c&x HTTP/1.0\r\n"
      "Host: 127.0.0.1:80\r\nCONNECTION: Keep-Alive\r\nX-Empty:\r\n"
      "Accept-Encoding: gzip, deflate, br;q=0.5\r\nTransfer-Encoding: chunked\r\n\r\n");
  ASSERT_EQ(head.status, HeadStatus::Complete);
  const auto& request = head.request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.minor_version, 0);
  EXPECT_EQ(*request.header("host"), "127.0.0.1:80");
  EXPECT_EQ(*request.header("x-empty"), "");
  EXPECT_EQ(request.header("Host"), nullptr);  // names are asked for in lower case
  EXPECT_EQ(request.path(), "/ipc/plugin:google-auth|sign_in");
  EXPECT_EQ(request.query("token"), "a+b c");
  EXPECT_EQ(request.query("x"), "");
  EXPECT_EQ(request.query("y"), std::nullopt);
  EXPECT_TRUE(request.keep_alive());
  EXPECT_TRUE(request.accepts_encoding("br"));
  EXPECT_EQ(body_framing(request).kind, BodyFraming::Kind::Chunked);

  const auto broken = parse_request_head("GET /a%zz HTTP/1.1\r\n\r\n");
  ASSERT_EQ(broken.status, HeadStatus::Complete);
  EXPECT_EQ(broken.request.path(), std::nullopt);
}

HttpRequest request_with(std::vector<std::pair<std::string, std::string>> headers,
                         int minor_version = 1) {
  HttpRequest request;
  request.method = "GET";
  request.target = "/";
  request.minor_version = minor_version;
  request.headers = std::move(headers);
  return request;
}

TEST(HttpRequestHead, TellsKeepAliveAndAcceptedCodings) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int minor_version;
    bool keep_alive;
    bool brotli;
  };
  const Case cases[] = {
      {{}, 1, true, false},
      {{}, 0, false, false},
      {{{"connection", "keep-alive"}}, 0, true, false},
      {{{"connection", "TE, Close"}}, 1, false, false},
      {{{"accept-encoding", "gzip, deflate, br, zstd"}}, 1, true, true},
      {{{"accept-encoding", "BR"}}, 1, true, true},
      {{{"accept-encoding", "br;q=0"}}, 1, true, false},
      {{{"accept-encoding", "br; q=0.000"}}, 1, true, false},
      {{{"accept-encoding", "br;q=0.001"}}, 1, true, true},
      {{{"accept-encoding", "*"}}, 1, true, true},
      {{{"accept-encoding", "*, br;q=0"}}, 1, true, false},
      {{{"accept-encoding", "*;q=0"}}, 1, true, false},
      {{{"accept-encoding", "brotli, xbr"}}, 1, true, false},
      {{{"accept-encoding", "gzip"}, {"accept-encoding", "br"}}, 1, true, true},
  };
  for (const auto& c : cases) {
    const auto request = request_with(c.headers, c.minor_version);
    const auto shown = c.headers.empty() ? std::string("none") : c.headers.back().second;
    EXPECT_EQ(request.keep_alive(), c.keep_alive) << shown;
    EXPECT_EQ(request.accepts_encoding("br"), c.brotli) << shown;
  }
}

TEST(HttpRequestHead, FramesBodiesAndRefusesAmbiguousOnes) {
  using Kind = BodyFraming::Kind;
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    Kind kind;
    std::uint64_t length = 0;
  };
  const Case cases[] = {
      {{}, Kind::None},
      {{{"content-length", "0"}}, Kind::None},
      {{{"content-length", "12"}}, Kind::Length, 12},
      {{{"content-length", "12"}, {"content-length", "12"}}, Kind::Length, 12},
      {{{"content-length", "12"}, {"content-length", "13"}}, Kind::Invalid},
      {{{"content-length", "+12"}}, Kind::Invalid},
      {{{"content-length", "1 2"}}, Kind::Invalid},
      {{{"content-length", ""}}, Kind::Invalid},
      {{{"content-length", "99999999999999999999999"}}, Kind::Invalid},
      {{{"transfer-encoding", "Chunked"}}, Kind::Chunked},
      {{{"transfer-encoding", "gzip, chunked"}}, Kind::Invalid},
      {{{"transfer-encoding", "chunked"}, {"transfer-encoding", "chunked"}}, Kind::Invalid},
      {{{"transfer-encoding", "chunked"}, {"content-length", "5"}}, Kind::Invalid},
  };
  for (const auto& c : cases) {
    const auto framing = body_framing(request_with(c.headers));
    const auto shown = c.headers.empty() ? std::string("none") : c.headers.back().second;
    EXPECT_EQ(framing.kind, c.kind) << shown;
    if (c.kind == Kind::Length) {
      EXPECT_EQ(framing.length, c.length) << shown;
    }
  }
}

// Feeds `bytes` in pieces of `step` bytes; gives the status, the body and what was left over.
std::tuple<ChunkedDecoder::Status, std::string, std::string> decode_chunked(std::string_view bytes,
                                                                            std::size_t step) {
  ChunkedDecoder decoder;
  std::string body;
  auto status = ChunkedDecoder::Status::NeedMore;
  std::string rest;
  for (std::size_t at = 0; at < bytes.size() && status == ChunkedDecoder::Status::NeedMore;
       at += step) {
    std::string_view piece = bytes.substr(at, step);
    status = decoder.feed(piece, body);
    if (status == ChunkedDecoder::Status::Done) {
      rest = std::string(piece) + std::string(bytes.substr(std::min(bytes.size(), at + step)));
    }
  }
  return {status, body, rest};
}

TEST(HttpChunkedBody, DecodesTheSameWhateverPiecesItArrivesIn) {
  using S = ChunkedDecoder::Status;
  struct Case {
    std::string bytes;
    S status;
    std::string body;
    std::string rest;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", S::Done, "hello", ""},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nGET", S::Done, "hello world", "GET"},
      {"A;name=value\r\n0123456789\r\n0\r\n\r\n", S::Done, "0123456789", ""},
      {"3\nabc\n0\n\n", S::Done, "abc", ""},
      {"3\r\nabc\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\nnext", S::Done, "abc", "next"},
      {"5\r\nhel", S::NeedMore, "hel", ""},
      {"5\r\nhello\r\n0\r\n", S::NeedMore, "hello", ""},
      {"\r\n", S::Malformed, "", ""},
      {"x\r\n", S::Malformed, "", ""},
      {"5\r\nhelloX\r\n", S::Malformed, "hello", ""},
      {"5\rX", S::Malformed, "", ""},
      {"1000000000000000\r\n", S::Malformed, "", ""},  // sixteen digits
      {"1;" + std::string(2000, 'e') + "\r\n", S::Malformed, "", ""},
      {"0\r\n" + std::string(9000, 'a') + "\r\n\r\n", S::Malformed, "", ""},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      const auto [status, body, rest] = decode_chunked(c.bytes, step);
      EXPECT_EQ(status, c.status) << c.bytes.substr(0, 40) << " in pieces of " << step;
      EXPECT_EQ(body, c.body) << c.bytes.substr(0, 40) << " in pieces of " << step;
      if (status == S::Done) {
        EXPECT_EQ(rest, c.rest) << c.bytes << " in pieces of " << step;
      }
    }
  }
}

}  // namespace
}  // namespace pavendor
