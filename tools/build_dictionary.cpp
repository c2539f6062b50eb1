// Builds the offline English-Uzbek dictionary from its tab-separated text source.
// Usage: build_dictionary <entries.tsv> <dictionary_uz.db>
//
// The source starts with the header line "english<TAB>type<TAB>transcript<TAB>uzbek<TAB>countable";
// every further line is one sense, in the order a headword's senses are shown. An empty type,
// transcript or countable is stored as NULL. The database is written beside the target and moved
// into place only when complete, so a failed run never leaves a half-written dictionary.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sqlite.hpp"

namespace fs = std::filesystem;
using pavendor::Status;
using pavendor::db::Connection;
using pavendor::db::Transaction;

namespace {

constexpr std::string_view kHeader = "english\ttype\ttranscript\tuzbek\tcountable";

constexpr std::string_view kSchema = R"sql(
CREATE TABLE dictionary (
  id INTEGER PRIMARY KEY,
  english TEXT NOT NULL,
  type TEXT,
  transcript TEXT,
  uzbek TEXT NOT NULL,
  countable TEXT
);
CREATE INDEX idx_dictionary_english ON dictionary (lower(english));
)sql";

// One sense of a headword. The fields own their text because the views from split_tabs point into
// a line buffer that is reused for the next line.
struct Row {
  std::string english;
  std::optional<std::string> type;
  std::optional<std::string> transcript;
  std::string uzbek;
  std::optional<std::string> countable;
};

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool padded(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

// N tabs give N + 1 fields, and empty ones are kept: "a\t\tb" yields "a", "", "b", and an empty
// line yields one empty field. The views are valid only while the caller's line is unchanged.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::optional<std::string> optional_field(std::string_view field) {
  if (field.empty()) return std::nullopt;
  return std::string(field);
}

// Reads every row, or prints "file:line: problem" for the first bad line and returns nothing.
std::optional<std::vector<Row>> read_source(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "build_dictionary: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  // The length is passed with %.*s because a string_view need not end in a null character. The
  // returned nullopt converts to read_source's own return type, so a caller can report and leave
  // in one statement.
  const auto fail = [&](std::size_t number, std::string_view problem) {
    std::fprintf(stderr, "%s:%zu: %.*s\n", path.c_str(), number, static_cast<int>(problem.size()),
                 problem.data());
    return std::nullopt;
  };
  std::vector<Row> rows;
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find('\r') != std::string::npos) return fail(number, "carriage return in line");
    if (number == 1) {
      if (line != kHeader) return fail(number, "the header line must be: " + std::string(kHeader));
      continue;
    }
    const auto fields = split_tabs(line);
    // A blank line splits into a single field, so it is refused too, even at the end of the file.
    if (fields.size() != 5) return fail(number, "expected 5 tab-separated fields");
    for (const auto field : fields) {
      if (padded(field)) return fail(number, "a field starts or ends with a space");
    }
    if (blank(fields[0])) return fail(number, "the English headword is empty");
    if (blank(fields[3])) return fail(number, "the Uzbek gloss is empty");
    rows.push_back({std::string(fields[0]), optional_field(fields[1]), optional_field(fields[2]),
                    std::string(fields[3]), optional_field(fields[4])});
  }
  // Zero means getline never succeeded. A file with only the header passes and returns an empty
  // vector, which main still accepts because it tests the optional, not the row count.
  if (number == 0) return fail(1, "the file is empty");
  return rows;
}

Status write_database(const fs::path& path, const std::vector<Row>& rows) {
  auto conn = TRY(Connection::open(path));
  TRY(conn.exec(kSchema));
  auto transaction = TRY(Transaction::begin(conn));
  auto insert =
      TRY(conn.prepare("INSERT INTO dictionary (id, english, type, transcript, uzbek, countable) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  // Ids count up from 1 in source order, so sorting by id restores the order of a headword's
  // senses.
  std::int64_t id = 0;
  for (const auto& row : rows) {
    TRY(insert.bind_all(++id, row.english, row.type, row.transcript, row.uzbek, row.countable));
    TRY(insert.step());
    // SQLite refuses new bindings on a stepped statement until it is reset.
    TRY(insert.reset());
  }
  return transaction.commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: build_dictionary <entries.tsv> <dictionary_uz.db>\n");
    return 2;
  }
  const fs::path source = argv[1];
  const fs::path target = argv[2];
  const auto rows = read_source(source);
  if (!rows) return 1;

  fs::path partial = target;
  // += extends the file name itself, giving "dictionary_uz.db.partial", while /= would name a
  // child of the target. Staying in the same directory lets the final rename work without crossing
  // file systems.
  partial += ".partial";
  std::error_code ec;
  // A leftover partial file would already hold the table, and CREATE TABLE would fail. A missing
  // file is no error for remove.
  fs::remove(partial, ec);
  if (auto written = write_database(partial, *rows); !written) {
    std::fprintf(stderr, "build_dictionary: %s\n",
                 pavendor::app_error_display(written.error()).c_str());
    fs::remove(partial, ec);
    return 1;
  }
  fs::rename(partial, target, ec);
  if (ec) {
    std::fprintf(stderr, "build_dictionary: cannot move %s into place: %s\n", partial.c_str(),
                 ec.message().c_str());
    // This call overwrites ec, so the rename error has to be printed first.
    fs::remove(partial, ec);
    return 1;
  }
  return 0;
}
