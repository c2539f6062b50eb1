#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json.hpp"
#include "json_stream.hpp"
#include "json_writer.hpp"

namespace pavendor {
namespace {

// Values whose text the writers must give exactly as the JSON library's writer does.
std::vector<Json> samples() {
  const double inf = std::numeric_limits<double>::infinity();
  return {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(),
      2.5,
      3.0,
      -0.0,
      0.1,
      2.36,
      1e-7,
      1e16,
      5e-324,
      1.7976931348623157e308,
      std::nan(""),
      inf,
      "",
      "plain",
      "quote \" backslash \\ slash / tab \t line \n return \r feed \f back \b",
      std::string("nul \0 and \x01 \x1f \x7f", 14),
      "Oʻzbek — «yaxshi» 😀 \xEF\xBF\xBF",
      Json::array(),
      Json::object(),
      Json{{"b", 1}, {"a", Json::array({1, "x", nullptr, Json::object()})}, {"", {{"k", "v"}}}},
      Json::array({Json::array({Json::array()}), Json{{"deep", Json::array({2.5, -3})}}}),
  };
}

TEST(JsonWriter, AnswersAreTheLibrarysOwnText) {
  for (const auto& value : samples()) {
    std::string text;
    json::Writer(text).value(value);
    EXPECT_EQ(text, value.dump()) << value.dump();
    json::TreeWriter tree;
    tree.value(value);
    EXPECT_EQ(tree.take().dump(), value.dump());
  }
}

TEST(JsonWriter, TheDocumentLayoutIsThePrettyTextWithShortFloats) {
  for (const auto& value : samples()) {
    std::string text;
    json::Writer(text, json::kDocumentStyle).value(value);
    std::string expected = value.dump(2, ' ', false, Json::error_handler_t::replace);
    if (value.is_number_float() && std::isfinite(value.get<double>())) {
      expected = json::format_float(value.get<double>());
    }
    EXPECT_EQ(text, expected) << value.dump();
  }
  std::string text;
  json::Writer(text, json::kDocumentStyle).value(Json{{"e", 1e-7}, {"list", {1e16}}});
  EXPECT_EQ(text, "{\n  \"e\": 1e-7,\n  \"list\": [\n    1e16\n  ]\n}");
}

TEST(JsonWriter, TextThatIsNotUtf8IsRefusedOrReplacedAsTheLibraryDoes) {
  for (const std::string bad :
       {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "ok \xf4\x90\x80\x80"}) {
    const Json value = bad;
    std::string refusal;
    try {
      (void)value.dump();
    } catch (const Json::exception& error) {
      refusal = error.what();
    }
    ASSERT_FALSE(refusal.empty()) << "the library wrote it";
    std::string answer;
    try {
      json::Writer(answer).string(bad);
      ADD_FAILURE() << "the writer wrote it";
    } catch (const json::UnwritableText& unwritable) {
      EXPECT_EQ(unwritable.what(), refusal);
    }
    std::string stored;
    json::Writer(stored, json::kStoredStyle).string(bad);
    EXPECT_EQ(stored, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    std::string lossy;
    json::Writer(lossy).lossy_string(bad);
    EXPECT_TRUE(Json::parse(lossy).get<std::string>().find("\xEF\xBF\xBD") != std::string::npos);
  }
}

// Every event of a document, as text, for comparing two readers.
class Recorder : public json::Events {
 public:
  std::string log;

  bool begin_object() override { return add("{"); }
  bool end_object() override { return add("}"); }
  bool begin_array() override { return add("["); }
  bool end_array() override { return add("]"); }
  bool key(std::string_view name) override { return add("k" + Json(std::string(name)).dump()); }
  bool string(std::string_view text) override { return add("s" + Json(std::string(text)).dump()); }
  bool null() override { return add("n"); }
  bool boolean(bool value) override { return add(value ? "t" : "f"); }
  bool integer(std::int64_t value) override { return add("i" + std::to_string(value)); }
  bool unsigned_integer(std::uint64_t value) override { return add("u" + std::to_string(value)); }
  bool real(double value) override { return add("r" + Json(value).dump()); }

 private:
  bool add(const std::string& event) {
    log += event;
    log += ' ';
    return true;
  }
};

// The same events from the JSON library's own reader.
std::string library_events(const std::string& text) {
  const auto parsed = json::parse(text, {.max_bytes = text.size(), .max_depth = 1 << 20});
  if (!parsed.ok()) return "refused";
  Recorder recorder;
  std::vector<const Json*> stack;
  const auto walk = [&](const auto& self, const Json& value) -> void {
    switch (value.type()) {
      case Json::value_t::object:
        recorder.begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
          recorder.key(it.key());
          self(self, *it);
        }
        recorder.end_object();
        return;
      case Json::value_t::array:
        recorder.begin_array();
        for (const auto& element : value) self(self, element);
        recorder.end_array();
        return;
      case Json::value_t::string:
        recorder.string(value.get_ref<const std::string&>());
        return;
      case Json::value_t::boolean:
        recorder.boolean(value.get<bool>());
        return;
      case Json::value_t::number_integer:
        recorder.integer(value.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        recorder.unsigned_integer(value.get<std::uint64_t>());
        return;
      case Json::value_t::number_float:
        recorder.real(value.get<double>());
        return;
      default:
        recorder.null();
        return;
    }
  };
  walk(walk, *parsed);
  return recorder.log;
}

std::string stream_events(const std::string& text, std::size_t chunk) {
  Recorder recorder;
  std::size_t at = 0;
  const json::ReadMore more = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    const std::size_t n = std::min({size, chunk, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
  const auto read = json::read_stream(more, recorder);
  if (!read.ok()) return "refused";
  EXPECT_EQ(*read, json::StreamEnd::Complete);
  return recorder.log;
}

// Reads `text` in chunks of each size and whole, expecting the library's events or its refusal.
void expect_read_as_the_library(const std::string& text,
                                std::initializer_list<std::size_t> chunks) {
  // The library takes a NUL byte for the end of its input and reads no further.
  const bool nul = text.find('\0') != std::string::npos;
  const std::string expected = nul ? "refused" : library_events(text);
  for (const std::size_t chunk : chunks) {
    EXPECT_EQ(stream_events(text, chunk), expected) << text << " in chunks of " << chunk;
  }
  Recorder recorder;
  const auto whole = json::read_stream(text, recorder);
  EXPECT_EQ(whole.ok() ? recorder.log : "refused", expected) << text;
}

TEST(JsonStream, ReadsAndRefusesWhatTheLibraryDoes) {
  const std::vector<std::string> texts = {
      "",
      " ",
      "{}",
      "[]",
      " [ ] ",
      "{} {}",
      "{} x",
      "[1,]",
      "[,1]",
      "{,}",
      R"({"a" 1})",
      R"({"a":})",
      R"({"a":1,})",
      R"({1:2})",
      "[1 2]",
      "]",
      "[",
      R"({"a":[{"b":null}]})",
      "true",
      "tru",
      "truex",
      "nul",
      "null",
      "false",
      "fals",
      "-",
      "-0",
      "0",
      "01",
      "-01",
      "1.",
      ".5",
      "1.5e",
      "1e+",
      "1E-2",
      "-2.5E+3",
      "1e400",
      "1e-400",
      "-1e400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "+1",
      "0x10",
      R"("a)",
      R"("\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t")",
      R"("\u0000")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ude00")",
      R"("\ud83d\u0041")",
      R"("\u12")",
      R"("\x")",
      "\"a\x01\"",
      "\"\x7f\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xe2\x82\"",
      "\"\xf0\x9f\x98\x80\"",
      "\xEF\xBB\xBF{}",
      std::string("[1]\0", 4),
      "\t\n\r [\"x\" , 2 ] \n",
      "[" + std::string(3000, '[') + std::string(3000, ']') + "]",
  };
  for (const auto& text : texts) {
    expect_read_as_the_library(text, {1, 3, std::size_t{1} << 20});
  }
}

TEST(JsonStream, BuildsTheTreesTheBoundedParserBuilds) {
  const json::ParseOptions loose{.max_bytes = 64};
  const json::ParseOptions strict{
      .max_bytes = 1 << 20, .max_depth = 3, .refuse_duplicate_keys = true};
  // Past a few members an object finds its keys through an index of its own.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += fmt::format("\"k{}\":{},", i, i);
  const std::string wide_repeated = wide + R"("k3":"again","k39":[1]})";
  wide.back() = '}';
  const std::vector<std::string> texts = {
      wide,
      wide_repeated,
      R"([{"definition":"a","synonyms":["x"],"cefr":null}])",
      R"({"a":1,"a":2})",
      R"({"a":{"b":1},"b":[{"b":2},{"b":3}]})",
      "[[[]]]",
      "[[[[]]]]",
      std::string(65, ' ') + "1",
      "[1e-400, -0, 18446744073709551616]",
      "{} x",
      R"({"a":"é"})",
  };
  for (const auto& text : texts) {
    const json::ParseOptions wide_loose{.max_bytes = 1 << 20};
    for (const auto& options : {loose, strict, wide_loose}) {
      const auto expected = json::parse(text, options);
      const auto built = json::parse_tree(text, options);
      ASSERT_EQ(built.ok(), expected.ok()) << text;
      if (expected.ok()) {
        EXPECT_EQ(built->dump(), expected->dump()) << text;
      } else if (!expected.error().message.starts_with("parse error")) {
        EXPECT_EQ(built.error(), expected.error()) << text;
      }
    }
  }
}

// Plain text is passed over eight bytes at a time: every byte that is not plain, at every place
// of such a run and of the bytes around it, is judged as the library judges it.
TEST(JsonStream, EveryBytePlacedAnywhereInAStringIsJudgedAsTheLibraryDoes) {
  const std::vector<std::string> pieces = {
      "\"",   "\\n",  "\\\"",     "\\u00e9", "\x01",     "\x1f", " ",
      "\x7f", "\x80", "\xc3\xa9", "\xc3",    "\xe2\x82", "\xff", std::string(1, '\0')};
  for (const auto& piece : pieces) {
    for (std::size_t at = 0; at <= 17; ++at) {
      expect_read_as_the_library(
          "[\"" + std::string(at, 'a') + piece + std::string(24 - at, 'b') + "\"]",
          {1, 5, std::size_t{1} << 20});
    }
  }
}

TEST(JsonStream, ALongTextCrossesEveryChunk) {
  const std::string long_text(3 << 20, 'x');
  const std::string text = R"({"a":")" + long_text + R"(","b":"\u00e9)" + long_text + "\"}";
  EXPECT_EQ(stream_events(text, 1000), library_events(text));
}

TEST(JsonStream, AFailingSourceEndsTheReadingWithItsError) {
  Recorder recorder;
  int calls = 0;
  const json::ReadMore more = [&](char* buffer, std::size_t) -> Result<std::size_t> {
    if (++calls > 1) return AppError{ErrorKind::Io, "the disk went away"};
    buffer[0] = '[';
    return std::size_t{1};
  };
  const auto read = json::read_stream(more, recorder);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), (AppError{ErrorKind::Io, "the disk went away"}));
}

}  // namespace
}  // namespace pavendor
