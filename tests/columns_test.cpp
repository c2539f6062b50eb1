#include <gtest/gtest.h>

#include "db/columns.hpp"

namespace pavendor::db {
namespace {

// One member of each kind a table of columns carries.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::int64_t count = 0;
  std::optional<std::int64_t> due_at;
  bool flag = false;
  std::optional<double> score;
  std::int64_t weight = 0;

  bool operator==(const Sample&) const = default;
};

constexpr std::tuple kSampleColumns{
    Column{"id", "id", &Sample::id, TextForm::Lossy},
    Column{"note", "note", &Sample::note},
    Column{"count", "count", &Sample::count},
    Column{"due_at", "dueAt", &Sample::due_at},
    Column{"flag", "flag", &Sample::flag},
    Column{"score", "score", &Sample::score},
    Column{"weight", "weight", &Sample::weight, TextForm::Exact, Absent::Default},
};

Connection sample_table() {
  auto opened = Connection::open(":memory:");
  EXPECT_TRUE(opened.ok());
  Connection conn = std::move(*opened);
  EXPECT_TRUE(conn.exec("CREATE TABLE samples (id TEXT NOT NULL, note TEXT, count INTEGER NOT "
                        "NULL, due_at INTEGER, flag INTEGER NOT NULL, score REAL, weight INTEGER "
                        "NOT NULL) STRICT")
                  .ok());
  return conn;
}

constexpr std::string_view kInsert =
    "INSERT INTO samples (id, note, count, due_at, flag, score, weight) VALUES (:id, :note, "
    ":count, :due_at, :flag, :score, :weight)";

// Stored by name, read back through the select list and written and read as JSON, a record
// comes back whole, whichever of its values are absent.
TEST(Columns, RecordsGoRoundTheStoreAndJsonUnchanged) {
  const Sample cases[] = {
      {"a", "text", 3, 1700000000000, true, 2.5, 7},
      {"b", std::nullopt, 0, std::nullopt, false, std::nullopt, 0},
      {"c", "", -1, 0, true, 0.0, -4},
  };
  auto conn = sample_table();
  for (const auto& sample : cases) {
    auto insert = conn.prepare(kInsert);
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(bind_columns(*insert, sample, kSampleColumns).ok());
    ASSERT_TRUE(insert->step().ok());

    auto select = conn.prepare(
        fmt::format("SELECT {} FROM samples WHERE id = ?1", select_list(kSampleColumns)));
    ASSERT_TRUE(select.ok());
    ASSERT_TRUE(select->bind(1, sample.id).ok());
    ASSERT_TRUE(*select->step());
    const auto stored = read_record<Sample>(*select, kSampleColumns);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(*stored, sample);

    const Json tree = [&] {
      json::TreeWriter out;
      write_record(out, sample, kSampleColumns);
      return out.take();
    }();
    const auto read = read_json_record<Sample>(tree, "struct Sample", kSampleColumns);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, sample);
  }
}

TEST(Columns, JsonKeysComeInTheTablesOrder) {
  std::string text;
  json::Writer out(text);
  write_record(out, Sample{"x", std::nullopt, 1, 2, true, std::nullopt, 3}, kSampleColumns);
  EXPECT_EQ(text,
            R"({"id":"x","note":null,"count":1,"dueAt":2,"flag":true,"score":null,"weight":3})");
}

// A statement naming a parameter that is no column would leave it NULL: that is refused.
TEST(Columns, BindingRefusesAParameterOutsideTheTable) {
  auto conn = sample_table();
  auto partial = conn.prepare("UPDATE samples SET count = :count WHERE id = :id");
  ASSERT_TRUE(partial.ok());
  EXPECT_TRUE(bind_columns(*partial, Sample{}, kSampleColumns).ok());

  auto stray = conn.prepare("UPDATE samples SET count = :count WHERE id = :other");
  ASSERT_TRUE(stray.ok());
  EXPECT_FALSE(bind_columns(*stray, Sample{}, kSampleColumns).ok());
}

TEST(Columns, JsonReaderErrors) {
  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"note":null,"count":1,"dueAt":null,"flag":true,"score":null})", "missing field `id`"},
      {R"({"id":"a","note":null,"count":"1","dueAt":null,"flag":true})", "expected i64"},
      {R"([1])", "expected struct Sample"},
  };
  for (const auto& c : cases) {
    const auto read =
        read_json_record<Sample>(Json::parse(c.text), "struct Sample", kSampleColumns);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().message.find(c.error), std::string::npos)
        << c.text << ": " << read.error().message;
  }
  // A key marked as defaulted may be missing; the others may not.
  const auto defaulted = read_json_record<Sample>(
      Json::parse(R"({"id":"a","count":1,"flag":false})"), "struct Sample", kSampleColumns);
  ASSERT_TRUE(defaulted.ok()) << defaulted.error().message;
  EXPECT_EQ(defaulted->weight, 0);
}

// Lossy texts are made good; exact ones are refused by a writer that refuses ill-formed UTF-8.
TEST(Columns, TextFormsDecideIllFormedUtf8) {
  std::string lossy;
  json::Writer lossy_out(lossy);
  Sample bad_id;
  bad_id.id = "a\xFF";
  write_record(lossy_out, bad_id, kSampleColumns);
  EXPECT_TRUE(lossy.starts_with("{\"id\":\"a\xEF\xBF\xBD\"")) << lossy;

  std::string exact;
  json::Writer exact_out(exact);
  Sample sample;
  sample.note = "b\xFF";
  EXPECT_THROW(write_record(exact_out, sample, kSampleColumns), json::UnwritableText);
}

}  // namespace
}  // namespace pavendor::db
