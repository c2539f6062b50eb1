/*
 * Exercises the way notes travel between the store and files on disk: import, opening for reading,
 * export, the check of a save path and the atomic replacement of a file. The NoteFiles tests
 * invoke commands by name with JSON arguments on an App whose state lives in a temporary folder,
 * then compare the JSON answer with the stored note or the bytes written. The SavePath and
 * AtomicWrite tests call check_save_path and write_file_atomically directly. Where a failure is
 * expected to be logged, a log::Capture must exist before the call, and both the error and the
 * warning are checked. Many cases need POSIX features such as pipes, links, file modes and
 * resource limits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/save_file.hpp"
#include "db/notes.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "state.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using commands::check_save_path;
using commands::io_error_message;
using commands::write_file_atomically;
using pavendor::testing::error_of;
using pavendor::testing::read_file;
using pavendor::testing::TempDir;
using pavendor::testing::write_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// 2 * 1024 * 1024 bytes. A file of this size is still accepted, and one byte more, 2'097'153, is
// refused.
constexpr std::size_t kLimit = 2'097'152;

// Every entry of a folder, by name.
std::set<std::string> listing(const fs::path& folder) {
  // A set gives a fixed order, which directory iteration does not, so results can be compared with
  // a literal set. Only direct entries are listed, so nested folders need a listing of their own,
  // and a missing folder makes the iterator throw and the test fail.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// True if a warning for the target begins with the given text. Only the start is compared because
// messages go on with details that tests leave open, such as the system's error text or the
// varying part of a temporary name.
bool logged(const log::Capture& capture, std::string_view target, std::string_view start) {
  const auto records = capture.records();
  // Kept in a local so that begin and end below belong to the same sequence.
  return std::any_of(records.begin(), records.end(), [&](const log::Capture::Record& r) {
    return r.level == log::Level::Warn && r.target == target && r.message.starts_with(start);
  });
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and database, and counts such as note_count() are not affected by other tests. The helpers that
// read or add notes hold the database lock only until they return, which leaves it free for the
// next command.
class NoteFiles : public ::testing::Test {
 protected:
  // Done here and not in an initializer because the state needs the path of dir, which exists once
  // the members are constructed.
  void SetUp() override { app.manage(pavendor::testing::make_state(dir.path(), db_path())); }

  fs::path db_path() const { return dir / "pavendor.db"; }
  fs::path files() const { return dir / "files"; }

  fs::path file(const std::string& name, std::string_view bytes) {
    fs::create_directories(files());
    const fs::path path = files() / name;
    write_bytes(path, bytes);
    return path;
  }

  // Runs a command and returns its answer. A refusal comes back the same way as a success: ok is
  // false and value holds the error, so a test may compare value alone. The result is dereferenced
  // unchecked, so name has to be a command that invoke can answer.
  testing::Answer call(std::string_view name, Json args) {
    return *pavendor::testing::invoke(app, name, std::move(args));
  }

  // Reads the note back from the database, so that a test sees what was saved and not just what
  // the command answered.
  db::Note stored(const std::string& id) {
    auto db = app.state()->db.lock();
    auto note = db::get_note(**db, id);
    // EXPECT and not ASSERT, since ASSERT returns without a value and works only in void
    // functions. The empty note returned on failure lets the caller carry on to its own
    // comparisons.
    EXPECT_TRUE(note.ok());
    return note.ok() ? *note : db::Note{};
  }

  std::int64_t note_count() {
    auto db = app.state()->db.lock();
    auto count = (**db).query_int64("SELECT COUNT(*) FROM notes");
    EXPECT_TRUE(count.ok());
    // No count can be -1, so a failed query also fails a comparison with 0.
    return count.ok() ? *count : -1;
  }

  // Stores a note directly, without going through a command, and returns its id, or an empty
  // string after recording a failure.
  std::string add_note(const std::string& title, const std::string& html) {
    db::NoteCreate input;
    input.title = title;
    input.content_html = html;
    auto db = app.state()->db.lock();
    auto note = db::create_note(**db, input);
    EXPECT_TRUE(note.ok());
    return note.ok() ? note->id : "";
  }

  // Must stay declared before app. Members are destroyed in reverse order, so the app and the
  // state it manages are gone before the folder object is.
  TempDir dir;
  App app;
};

// Each case is a file name and its bytes with the title and HTML expected from them. The title
// comes from a leading "# " heading, which is then left out of the body, or else from the file
// name without its last extension, or else is "Imported note" when that name is blank.
TEST_F(NoteFiles, ImportMakesANoteFromTheFile) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string title;
    std::string html;
  };
  // In titled.txt the mark, the blank lines and the two spaces before "#" are skipped, so the
  // title is "My title". In tabbed.txt a tab before "#" keeps the line as text, and in
  // blank-heading.txt a heading without words does too. Only the last extension counts:
  // notes.md.txt is plain text and keeps its asterisks. The literal in bad.txt is split because
  // "b" is a hex digit and would otherwise become part of the \xFE escape.
  const Case cases[] = {
      {"trip.md", "# Trip\n\n- tickets\n**warm**\n", "Trip",
       "<ul><li><p>tickets</p></li></ul><p><strong>warm</strong></p>"},
      {"UPPER.MD", "*x*", "UPPER", "<p><em>x</em></p>"},
      {"notes.txt", "one\n  \n<two> & \"3\"\r\n", "notes",
       "<p>one</p><p>&lt;two&gt; &amp; \"3\"</p>"},
      {"titled.txt", "\xEF\xBB\xBF\n\r\n  # My title \r\nfirst\n\nsecond", "My title",
       "<p>first</p><p>second</p>"},
      {"diary.txt", "Dear diary", "diary", "<p>Dear diary</p>"},
      {"   .txt", "x", "Imported note", "<p>x</p>"},
      {"empty.md", "", "empty", "<p></p>"},
      {"empty.txt", "", "empty", "<p></p>"},
      {"sub.md", "## Not a title\ntext", "sub", "<h2>Not a title</h2><p>text</p>"},
      {"blank-heading.txt", "# \nbody", "blank-heading", "<p># </p><p>body</p>"},
      {"tabbed.txt", "\t# Tab", "tabbed", "<p>\t# Tab</p>"},
      // Not UTF-8, so read in the Windows code page.
      {"bad.txt",
       "a\xFF\xFE"
       "b",
       "bad", "<p>a\u00FF\u00FEb</p>"},
      {"notes.md.txt", "**plain**", "notes.md", "<p>**plain**</p>"},
  };
  for (const auto& c : cases) {
    const auto path = file(c.name, c.bytes).string();
    // White space around the path is trimmed before the file is opened.
    const auto argument = c.name.ends_with(".txt") ? " " + path + "\n" : path;
    const auto answer = call("notes_import_file", {{"path", argument}});
    // Stops the test on a refusal, because the lines below read fields that only a note has.
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
    EXPECT_EQ(answer.value["title"], c.title) << c.name;
    EXPECT_EQ(answer.value["contentHtml"], c.html) << c.name;
    const auto note = stored(answer.value["id"]);
    // The answer has to equal the stored note serialized again, so a field that was answered but
    // not saved, or saved differently, would show here.
    EXPECT_EQ(answer.value, db::serialize_note(note)) << c.name;
    EXPECT_FALSE(note.is_listening);
  }
}

// A Markdown file loses its marks: the list number, the bullet and the quote sign go, blocks are
// joined by one blank line, and only the code block keeps its asterisks. A text file comes back as
// it is, with its asterisks, blank line, indent and final line end.
TEST_F(NoteFiles, ReadingReturnsTitleAndPlainBody) {
  const auto md = file("Guide.Markdown",
                       "\xEF\xBB\xBF# Guide\n\nPacked **warm** clothes\n\n- tickets\n1. train\n"
                       "> Travel light.\n```\nkeep *this*\n```\n");
  auto answer = call("reading_open_text", {{"path", md.string()}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // Compares the serialized text, so the way the values are written out counts as well as the
  // values themselves.
  EXPECT_EQ(
      answer.value.dump(),
      Json({{"title", "Guide"},
            {"body", "Packed warm clothes\n\ntickets\n\ntrain\n\nTravel light.\n\nkeep *this*"}})
          .dump());

  const auto txt = file("story.txt", "Once **upon**\n\n  a time\n");
  answer = call("reading_open_text", {{"path", txt.string()}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, Json({{"title", "story"}, {"body", "Once **upon**\n\n  a time\n"}}));
}

// Checks both sides of the limit for both commands. The refusal texts differ by command, so each
// one is compared separately.
TEST_F(NoteFiles, FilesUpToTwoMebibytesAreReadAndLargerOnesRefused) {
  const auto exact = file("exact.txt", std::string(kLimit, 'a'));
  const auto over = file("over.txt", std::string(kLimit + 1, 'a'));
  for (const auto* command : {"notes_import_file", "reading_open_text"}) {
    const auto answer = call(command, {{"path", exact.string()}});
    // Cut at 200 characters because an answer can carry about two mebibytes of text.
    ASSERT_TRUE(answer.ok) << command << ": " << answer.value.dump().substr(0, 200);
  }
  EXPECT_EQ(call("notes_import_file", {{"path", over.string()}}).value,
            error_of("VALIDATION", "That file is too large to import as a note."));
  EXPECT_EQ(call("reading_open_text", {{"path", over.string()}}).value,
            error_of("VALIDATION", "That file is too large to open for reading."));
}

// A missing file already fails when its status is read and gets "could not be opened". A folder, a
// pipe and a device do exist, so they get past that step and are refused with "could not be read".
TEST_F(NoteFiles, OnlyRegularFilesAreRead) {
  fs::create_directories(files() / "folder");
  const fs::path fifo = files() / "pipe.txt";
  // Nothing opens the writing end, so a reader that opened the pipe in the ordinary blocking way
  // would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string message;
    std::string log_start;
  };
  const Case cases[] = {
      {files() / "missing.txt", "File operation failed: that file could not be opened",
       "could not stat " + (files() / "missing.txt").string() + ": "},
      {files() / "folder", "File operation failed: that file could not be read",
       "could not read " + (files() / "folder").string() + ": "},
      // Neither blocks waiting for a writer nor reads without end.
      {fifo, "File operation failed: that file could not be read", "could not read "},
      {"/dev/zero", "File operation failed: that file could not be read", "could not read "},
  };
  for (const auto& c : cases) {
    for (const auto* command : {"notes_import_file", "reading_open_text"}) {
      // A new capture for each call, so a warning from the previous command cannot satisfy the
      // check for this one.
      log::Capture capture;
      const auto answer = call(command, {{"path", c.path.string()}});
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, error_of("IO", c.message)) << c.path << " " << command;
      EXPECT_TRUE(logged(capture, "pavendor_lib::commands::files", c.log_start)) << c.path;
    }
  }
}

// UTF-16 as Windows Notepad saves it: a byte-order mark, then two bytes a unit.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string bytes;
  // Goes by code unit, not by character. U+1F600 is already the pair D83D DE00 in the text, so in
  // little-endian order it becomes the bytes 3D D8 00 DE.
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// Line ends of every system and the encodings a text editor saves in, through both readers.
TEST_F(NoteFiles, LineEndsAndEncodingsAreReadAsTheEditorWroteThem) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string title;
    std::string html;  // of the imported note
    std::string body;  // as the reading screen gets it
  };
  // Traced for mixed.txt: a lone \r becomes \n while \r\n is kept, so "d\r\r\ne\r" reads as
  // "d\n\r\ne\n". The first \r ends the line d and the \r\n after it ends an empty line, which
  // gives no paragraph in the HTML. In ansi.txt the bytes 93 and 94 are curly quotes, 96 a dash
  // and 80 the euro sign. The literal in latin1.md is split so that the "a" of "au" is not taken
  // into the \xAB escape.
  const Case cases[] = {
      {"lf.txt", "one\ntwo\n", "lf", "<p>one</p><p>two</p>", "one\ntwo\n"},
      {"crlf.txt", "one\r\ntwo\r\n", "crlf", "<p>one</p><p>two</p>", "one\r\ntwo\r\n"},
      {"cr.txt", "one\rtwo\r", "cr", "<p>one</p><p>two</p>", "one\ntwo\n"},
      {"cr-titled.txt", "# Old Mac\rfirst\r\rsecond", "Old Mac", "<p>first</p><p>second</p>",
       "first\n\nsecond"},
      {"mixed.txt", "a\nb\r\nc\rd\r\r\ne\r", "mixed", "<p>a</p><p>b</p><p>c</p><p>d</p><p>e</p>",
       "a\nb\r\nc\nd\n\r\ne\n"},
      {"cr.md", "# Guide\r\r**warm**\r- tickets\r", "Guide",
       "<p><strong>warm</strong></p><ul><li><p>tickets</p></li></ul>", "warm\n\ntickets"},
      {"bom.txt", "\xEF\xBB\xBF# Sarlavha\r\nO\xE2\x80\x98zbek", "Sarlavha",
       "<p>O\xE2\x80\x98zbek</p>", "O\xE2\x80\x98zbek"},
      {"utf16le.txt", utf16(u"\uFEFF# Sarlavha\r\nO\u2018zbek \U0001F600\r\n", false), "Sarlavha",
       "<p>O\xE2\x80\x98zbek \xF0\x9F\x98\x80</p>", "O\xE2\x80\x98zbek \xF0\x9F\x98\x80\r\n"},
      {"utf16be.txt", utf16(u"\uFEFFone\rtwo <3", true), "utf16be", "<p>one</p><p>two &lt;3</p>",
       "one\ntwo <3"},
      {"utf16le.md", utf16(u"\uFEFF# Plan\n*go*", false), "Plan", "<p><em>go</em></p>", "go"},
      // UTF-16 saved without its mark, told by the zero byte of each Latin letter.
      {"utf16le-nomark.txt", utf16(u"The \u201Charbour\u201D caf\u00E9.\n\nSecond.\n", false),
       "utf16le-nomark", "<p>The \u201Charbour\u201D caf\u00E9.</p><p>Second.</p>",
       "The \u201Charbour\u201D caf\u00E9.\n\nSecond.\n"},
      {"utf16be-nomark.md", utf16(u"# Plan\r\n*go* \U0001F600", true), "Plan",
       "<p><em>go</em> \U0001F600</p>", "go \U0001F600"},
      {"empty.txt", "", "empty", "<p></p>", ""},
      // Not UTF-8 and not marked as such: the Windows code page older editors save in.
      {"ansi.txt", "The \x93harbour\x94 caf\xE9 \x96 2\x80", "ansi",
       "<p>The \u201Charbour\u201D caf\u00E9 \u2013 2\u20AC</p>",
       "The \u201Charbour\u201D caf\u00E9 \u2013 2\u20AC"},
      {"latin1.md",
       "# Caf\xE9\n\xAB"
       "au lait\xBB",
       "Caf\u00E9", "<p>\u00ABau lait\u00BB</p>", "\u00ABau lait\u00BB"},
      {"latin1.txt", "Caf\xE9 au lait", "latin1", "<p>Caf\u00E9 au lait</p>", "Caf\u00E9 au lait"},
      // A file marked as UTF-8 stays UTF-8, its stray byte replaced.
      {"marked.txt",
       "\xEF\xBB\xBF"
       "Caf\xE9 au lait",
       "marked", "<p>Caf\uFFFD au lait</p>", "Caf\uFFFD au lait"},
  };
  for (const auto& c : cases) {
    const auto path = file(c.name, c.bytes).string();
    const auto imported = call("notes_import_file", {{"path", path}});
    ASSERT_TRUE(imported.ok) << c.name << ": " << imported.value;
    EXPECT_EQ(imported.value["title"], c.title) << c.name;
    EXPECT_EQ(imported.value["contentHtml"], c.html) << c.name;
    // The same file goes through the second reader, so both commands have to agree on its encoding
    // and its title.
    const auto read = call("reading_open_text", {{"path", path}});
    ASSERT_TRUE(read.ok) << c.name << ": " << read.value;
    EXPECT_EQ(read.value, Json({{"title", c.title}, {"body", c.body}})) << c.name;
  }
}

// A path of nothing but white space counts as no choice at all, which is a different error from
// the one for a file that cannot be opened.
TEST_F(NoteFiles, AnEmptyPathIsNoChosenFile) {
  for (const std::string path : {"", "  ", " \t\n"}) {
    for (const auto* command : {"notes_import_file", "reading_open_text"}) {
      log::Capture capture;
      EXPECT_EQ(call(command, {{"path", path}}).value,
                error_of("IO", "File operation failed: no file was chosen"))
          << command << " '" << path << "'";
      // Unlike a missing or unreadable file, this refusal leaves no log record of any level.
      EXPECT_TRUE(capture.records().empty());
    }
  }
  // The import must not have stored an empty note before refusing.
  EXPECT_EQ(note_count(), 0);
}

// A relative path would be read from the folder the program happens to run in: a file the
// learner never chose, even when one of that name is there.
TEST_F(NoteFiles, ARelativePathIsNotRead) {
  // The files really exist under the names used below, so a refusal can only come from the form of
  // the path and not from a missing file. For the same reason there is a real folder named "~".
  file("relative.md", "# Found\nin the working folder");
  fs::create_directories(files() / "~");
  write_bytes(files() / "~" / "tilde.md", "# Found\nunder a folder named ~");
  // The working folder belongs to the whole process, so this object has to live until the loop is
  // done. The paths below are relative to it.
  const testing::ScopedWorkingFolder here(files());
  for (const std::string path : {"relative.md", " ./relative.md", "~/tilde.md"}) {
    for (const auto* command : {"notes_import_file", "reading_open_text"}) {
      EXPECT_EQ(call(command, {{"path", path}}).value,
                error_of("IO", "File operation failed: that is not a full path to a file"))
          << command << " '" << path << "'";
    }
  }
  EXPECT_EQ(note_count(), 0);
}

// A title of 301 characters passes the file reader and is refused only when the note is stored,
// and that error must arrive unchanged.
TEST_F(NoteFiles, ImportRefusalsOfTheStoreReachTheCaller) {
  const auto path = file("long.md", "# " + std::string(301, 't') + "\nbody");
  EXPECT_EQ(call("notes_import_file", {{"path", path.string()}}).value,
            error_of("VALIDATION", "Note title is too long."));
  // A call without the path argument fails before the command runs its own checks, and its error
  // is a plain string, not an error object.
  EXPECT_TRUE(call("notes_import_file", {{"id", "x"}}).value.is_string());
}

// The format follows the last extension, whatever its case: md and markdown give Markdown, and
// other names or no extension give plain text. Thus plan.md.bak is written as text.
TEST_F(NoteFiles, ExportWritesMarkdownOrPlainTextByExtension) {
  const auto titled =
      add_note("  Plan ", "<p>Hello <strong>you</strong></p><ul><li><p>a</p></li></ul>");
  const auto untitled = add_note(" ", "<p>Hello</p>");
  struct Case {
    std::string id;
    std::string name;
    std::string format;
    std::string text;
  };
  // The title is trimmed, so "  Plan " becomes the line "# Plan". A title of only spaces gives no
  // heading line at all. The reported size is the length of the whole text: 27 bytes for "#
  // Plan\n\nHello **you**\n\n- a\n".
  const Case cases[] = {
      {titled, "plan.md", "markdown", "# Plan\n\nHello **you**\n\n- a\n"},
      {titled, "deep/er/PLAN.MD", "markdown", "# Plan\n\nHello **you**\n\n- a\n"},
      {titled, "plan.Markdown", "markdown", "# Plan\n\nHello **you**\n\n- a\n"},
      {titled, "plan.txt", "txt", "Plan\n\nHello you\na\n"},
      {titled, "plan", "txt", "Plan\n\nHello you\na\n"},
      {titled, "plan.md.bak", "txt", "Plan\n\nHello you\na\n"},
      {untitled, "untitled.md", "markdown", "Hello\n"},
      {untitled, "untitled.txt", "txt", "Hello"},
  };
  // Not created here, nor is deep/er inside it: the export has to make the missing parent folders
  // itself.
  const fs::path out = dir / "out";
  for (const auto& c : cases) {
    const fs::path target = out / c.name;
    const auto answer = call("notes_export_file", {{"id", c.id}, {"path", target.string()}});
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value;
    EXPECT_EQ(
        answer.value.dump(),
        Json({{"path", target.string()}, {"format", c.format}, {"bytes", c.text.size()}}).dump());
    EXPECT_EQ(read_file(target), c.text) << c.name;
  }
  // Nothing but the targets is left beside them.
  EXPECT_EQ(listing(out),
            (std::set<std::string>{"deep", "plan", "plan.Markdown", "plan.md", "plan.md.bak",
                                   "plan.txt", "untitled.md", "untitled.txt"}));
  EXPECT_EQ(listing(out / "deep" / "er"), std::set<std::string>{"PLAN.MD"});
}

// The file is named plan.md but the title is "Study plan", so a title taken from the file name
// instead of the heading line would be noticed.
TEST_F(NoteFiles, ExportAndImportRoundTripThroughAFile) {
  // Compared as text after the round trip, so it has to be in the exact form the importer writes:
  // no white space between blocks, list items wrapped in paragraphs, and "&" and "<" as entities,
  // also inside the link address.
  const std::string html =
      "<h2>Words</h2><p>Learn <em>ten</em> a day, see <a href=\"https://x.uz/?a=1&amp;b=2\">"
      "the list</a>.</p><ol><li><p>read</p></li><li><p>repeat</p></li></ol><blockquote><p>"
      "Slow &amp; steady</p></blockquote><pre><code>a &lt; b</code></pre>";
  const auto id = add_note("Study plan", html);
  const fs::path target = dir / "plan.md";
  ASSERT_TRUE(call("notes_export_file", {{"id", id}, {"path", target.string()}}).ok);
  const auto imported = call("notes_import_file", {{"path", target.string()}});
  ASSERT_TRUE(imported.ok) << imported.value;
  EXPECT_EQ(imported.value["title"], "Study plan");
  EXPECT_EQ(imported.value["contentHtml"], html);
  // An import makes a new note even when the file came from one that is still in the store.
  EXPECT_NE(imported.value["id"], id);
}

TEST_F(NoteFiles, ExportRefusals) {
  const auto id = add_note("Plan", "<p>x</p>");
  fs::create_directories(dir / "folder");
  // A plain file used as a parent folder below, so creating the folder "sub" inside it has to
  // fail.
  write_bytes(dir / "plain-file", "x");
  struct Case {
    std::string id;
    std::string path;
    Json error;
  };
  const Case cases[] = {
      {id, " \t\n", error_of("VALIDATION", "Choose where to save the file.")},
      {id, (dir / "folder").string(),
       error_of("VALIDATION", "That is a folder. Choose a file name as well.")},
      {id, (dir / "plain-file" / "sub" / "x.md").string(),
       error_of("IO", "File operation failed: that folder could not be created")},
      // The path is checked first, so its folder exists even though the note does not.
      {"no-such-note", (dir / "made" / "x.md").string(),
       error_of("NOT_FOUND", "That note could not be found")},
  };
  for (const auto& c : cases) {
    const auto answer = call("notes_export_file", {{"id", c.id}, {"path", c.path}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.error) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  // The unknown note was noticed before anything was written, so neither a target nor a temporary
  // file is in the new folder.
  EXPECT_TRUE(listing(dir / "made").empty());
}

// Calls the check without a command or an open database: the state only knows the data folder and
// the path of the open database. The database files here hold plain words, so a refusal has to
// rest on where a file is and which file it is, not on its content.
TEST(SavePath, CheckTrimsRefusesFoldersAndCreatesParents) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  write_bytes(dir / "existing.md", "old");
  // The data folder holds the open database of an account, another account's database and the
  // signed-out one.
  const fs::path data = dir / "data";
  const fs::path open = data / "users" / "a1" / "pavendor.db";
  fs::create_directories(data / "users" / "a1");
  fs::create_directories(data / "users" / "b2");
  write_bytes(open, "account");
  write_bytes(data / "users" / "b2" / "pavendor.db", "other account");
  write_bytes(data / "pavendor.db", "signed out");
  fs::create_symlink(open, dir / "to-database");
  // The same files under other names, as a second mount of the same file system shows them.
  fs::create_directories(dir / "elsewhere");
  // A hard link has a path of its own but leads to the same file on disk, so comparing path texts,
  // even resolved ones, would not reveal it. The check has to compare the files themselves.
  fs::create_hard_link(open, dir / "elsewhere" / "account.db");
  fs::create_hard_link(data / "users" / "b2" / "pavendor.db", dir / "elsewhere" / "other.db");
  fs::create_hard_link(data / "pavendor.db", dir / "elsewhere" / "signed-out.db");
  AppState state;
  state.data_dir = data;
  **state.db_path.lock() = open;
  const std::string own(commands::kProgramFileRefused);
  struct Case {
    std::string path;
    std::optional<std::string> accepted;  // none: refused with `message`
    std::string message;
  };
  // Program files are refused by place and whole name, even when absent: users/c3 does not exist.
  // The names are not matched as prefixes, so pavendor.db.md and notes.md in the data folder are
  // accepted, as is new.md beside the hard links. The suffixes -wal, -shm and -journal are those
  // of the files SQLite keeps next to a database. The bytes E2 80 83 are an em space, so trimming
  // has to cover more than ASCII white space.
  const Case cases[] = {
      {open.string(), std::nullopt, own},
      {open.string() + "-wal", std::nullopt, own},
      {open.string() + "-shm", std::nullopt, own},
      {open.string() + "-journal", std::nullopt, own},
      {(data / "users" / "a1" / ".." / "a1" / "pavendor.db").string(), std::nullopt, own},
      {(dir / "to-database").string(), std::nullopt, own},
      {(dir / "elsewhere" / "account.db").string(), std::nullopt, own},
      {(dir / "elsewhere" / "other.db").string(), std::nullopt, own},
      {(dir / "elsewhere" / "signed-out.db").string(), std::nullopt, own},
      {(dir / "elsewhere" / "new.md").string(), (dir / "elsewhere" / "new.md").string(), ""},
      {(data / "users" / "b2" / "pavendor.db").string(), std::nullopt, own},
      {(data / "users" / "c3" / "pavendor.db-wal").string(), std::nullopt, own},
      {(data / "pavendor.db").string(), std::nullopt, own},
      {(data / "pavendor.db-shm").string(), std::nullopt, own},
      {(data / "active_user").string(), std::nullopt, own},
      {(data / "speaking" / "s1" / "turn.webm").string(), std::nullopt, own},
      {(data / "notes.md").string(), (data / "notes.md").string(), ""},
      {(data / "pavendor.db.md").string(), (data / "pavendor.db.md").string(), ""},
      {"", std::nullopt, "Choose where to save the file."},
      {" \t\xE2\x80\x83", std::nullopt, "Choose where to save the file."},
      {(dir / "folder").string(), std::nullopt, "That is a folder. Choose a file name as well."},
      {(dir / "folder").string() + "/", std::nullopt,
       "That is a folder. Choose a file name as well."},
      {(dir / "link").string(), std::nullopt, "That is a folder. Choose a file name as well."},
      {"  " + (dir / "existing.md").string() + " \n", (dir / "existing.md").string(), ""},
      {(dir / "a" / "b" / "c" / "new.md").string(), (dir / "a" / "b" / "c" / "new.md").string(),
       ""},
      // The folder the program runs in is no place the learner chose, and "~" no home folder.
      {"bare-name.md", std::nullopt, std::string(commands::kNotAFullPath)},
      {" ~/tilde.md", std::nullopt, std::string(commands::kNotAFullPath)},
  };
  for (const auto& c : cases) {
    const auto checked = check_save_path(state, c.path);
    if (c.accepted) {
      ASSERT_TRUE(checked.ok()) << c.path << ": " << checked.error().message;
      // The accepted path is the trimmed one, and callers have to use it instead of the text they
      // passed in.
      EXPECT_EQ(checked->string(), *c.accepted);
    } else {
      ASSERT_FALSE(checked.ok()) << c.path;
      EXPECT_EQ(checked.error(), validation_error(c.message)) << c.path;
    }
  }
  // An accepted path has its parent folders made by the check, although the file itself is not
  // written yet.
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // These two are relative, so they look in the folder the tests run in, where a refused path must
  // not have left anything.
  EXPECT_FALSE(fs::exists("bare-name.md"));
  EXPECT_FALSE(fs::exists("~"));
  // The check only looks at an existing target and does not empty it, so a save that fails later
  // can still leave the old content.
  EXPECT_EQ(read_file(dir / "existing.md"), "old");
  // Nothing was made for a refused path.
  EXPECT_FALSE(fs::exists(data / "users" / "c3"));
  EXPECT_FALSE(fs::exists(data / "speaking"));

  // Starts after the table of cases, so only the refusal below can supply the warning.
  log::Capture capture;
  const auto blocked = check_save_path(state, (dir / "existing.md" / "sub" / "x.md").string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), (AppError{ErrorKind::Io, "that folder could not be created"}));
  EXPECT_TRUE(logged(capture, "pavendor_lib::commands::backup",
                     "could not create " + (dir / "existing.md" / "sub").string() + ": "));

  // A link to a file is saved through, so the link stays; a pipe is no file to save over.
  fs::create_symlink(dir / "existing.md", dir / "to-existing.md");
  const auto through = check_save_path(state, (dir / "to-existing.md").string());
  ASSERT_TRUE(through.ok()) << through.error().message;
  // The real file is returned in place of the link. Writing replaces the target by a rename, and a
  // rename onto the link's own name would turn the link into a regular file.
  EXPECT_EQ(*through, fs::canonical(dir / "existing.md"));
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto pipe = check_save_path(state, (dir / "pipe").string());
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), (AppError{ErrorKind::Io, "the file could not be used"}));
}

// The second text is shorter than the first, so bytes of the old content would remain at the end
// if the file were overwritten in place without being cut.
TEST(AtomicWrite, ReplacesTheTargetWholeAndLeavesNothingElse) {
  TempDir dir;
  const fs::path target = dir / "report.md";
  ASSERT_TRUE(write_file_atomically(target, "first, longer content\n").ok());
  ASSERT_TRUE(write_file_atomically(target, "second\n").ok());
  EXPECT_EQ(read_file(target), "second\n");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"report.md"});
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Created like any new file, not private to the program.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the old value is put back at once; it applies to the
  // whole process.
  umask(mask);
  // With a mask of 022 this is 0644. A temporary file created with mode 0600 and moved into place
  // unchanged would fail here.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

  // Empty content is a valid write and gives an empty file, not an error.
  ASSERT_TRUE(write_file_atomically(dir / "empty.txt", "").ok());
  EXPECT_EQ(read_file(dir / "empty.txt"), "");

  // A file kept private stays private when replaced.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomically(target, "third\n").ok());
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mode now comes from the file being replaced: with a mask of 022 the result is 0600, where
  // a new file would get 0644.
  EXPECT_EQ(info.st_mode & 0777, 0600 & ~mask);
  EXPECT_EQ(read_file(target), "third\n");
}

TEST(AtomicWrite, LeftoversAndLinksAtTheOldTemporaryNameAreNotTouched) {
  TempDir dir;
  write_bytes(dir / "victim.txt", "keep me");
  // Has the temporary suffix but no hex digits before it. A write that opened this name would
  // follow the link and overwrite victim.txt.
  fs::create_symlink(dir / "victim.txt", dir / "report.tmp-pavendor");
  // The same kind of name as a regular file: a write that used it would destroy the content or
  // move it onto notes.txt.
  write_bytes(dir / "notes.tmp-pavendor", "another export in progress");
  ASSERT_TRUE(write_file_atomically(dir / "report.md", "report").ok());
  ASSERT_TRUE(write_file_atomically(dir / "notes.txt", "notes").ok());
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "report.tmp-pavendor"));
  EXPECT_EQ(read_file(dir / "notes.tmp-pavendor"), "another export in progress");
  EXPECT_EQ(read_file(dir / "report.md"), "report");
  EXPECT_EQ(read_file(dir / "notes.txt"), "notes");
}

// A write also removes old temporary files of its own stem. To be removed, an entry has to be a
// regular file, old enough, and named stem, 16 lowercase hex digits and the suffix, with or
// without -journal. The entries below each miss one of these conditions, apart from the two that
// must go.
TEST(AtomicWrite, AWriteTakesAwayTemporaryFilesThatStoppedWritesLeftAnHourAgo) {
  TempDir dir;
  const auto age = [&](const std::string& name) {
    const timespec hours_ago{.tv_sec = std::time(nullptr) - 2 * 60 * 60, .tv_nsec = 0};
    const timespec times[2] = {hours_ago, hours_ago};
    // Sets access and modification time to two hours ago, well past the hour. Without
    // AT_SYMLINK_NOFOLLOW the link's target would be aged and the link itself would stay new.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  const auto left = [&](const std::string& name) {
    write_bytes(dir / name, "left behind");
    age(name);
  };
  // These two are the ones to be removed. Their stem is "report", and the write below goes to
  // report.json, so the extension of the target plays no part.
  left("report.0123456789abcdef.tmp-pavendor");
  left("report.fedcba9876543210.tmp-pavendor-journal");
  // Kept: a write still running, other stems, other names, a link and a folder.
  write_bytes(dir / "report.00112233445566aa.tmp-pavendor", "running");
  // All of these are old, so only their names can save them: another stem, no digits, 4 digits
  // instead of 16, uppercase digits, and an extra ending after the suffix.
  left("notes.0123456789abcdef.tmp-pavendor");
  left("report.tmp-pavendor");
  left("report.0123.tmp-pavendor");
  left("report.0123456789ABCDEF.tmp-pavendor");
  left("report.0123456789abcdef.tmp-pavendor.bak");
  write_bytes(dir / "victim.txt", "keep me");
  fs::create_symlink(dir / "victim.txt", dir / "report.aaaaaaaaaaaaaaaa.tmp-pavendor");
  // Aged like the others, so it is the kind of entry, a link here and a folder below, and not its
  // time that keeps it.
  age("report.aaaaaaaaaaaaaaaa.tmp-pavendor");
  fs::create_directory(dir / "report.bbbbbbbbbbbbbbbb.tmp-pavendor");
  age("report.bbbbbbbbbbbbbbbb.tmp-pavendor");

  ASSERT_TRUE(write_file_atomically(dir / "report.json", "new").ok());
  EXPECT_EQ(listing(dir.path()),
            (std::set<std::string>{
                "report.json", "report.00112233445566aa.tmp-pavendor",
                "notes.0123456789abcdef.tmp-pavendor", "report.tmp-pavendor",
                "report.0123.tmp-pavendor", "report.0123456789ABCDEF.tmp-pavendor",
                "report.0123456789abcdef.tmp-pavendor.bak", "victim.txt",
                "report.aaaaaaaaaaaaaaaa.tmp-pavendor", "report.bbbbbbbbbbbbbbbb.tmp-pavendor"}));
  EXPECT_EQ(read_file(dir / "victim.txt"), "keep me");
}

// Both targets have the stem "report", so temporary files named by the stem alone would collide.
// Each content is one repeated letter, so a single byte from the other write shows up in the
// comparison.
TEST(AtomicWrite, TargetsWithOneStemWrittenTogetherKeepTheirOwnBytes) {
  TempDir dir;
  const std::string json(64 * 1024, 'j');
  const std::string md(64 * 1024, 'm');
  for (int round = 0; round < 50; ++round) {
    // Each thread writes only its own status, and both are read after the joins, so they need no
    // lock.
    Status a;
    Status b;
    std::thread first([&] { a = write_file_atomically(dir / "report.json", json); });
    std::thread second([&] { b = write_file_atomically(dir / "report.md", md); });
    // Both threads are joined before the first assertion. ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    first.join();
    second.join();
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(read_file(dir / "report.json"), json);
    ASSERT_EQ(read_file(dir / "report.md"), md);
  }
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"report.json", "report.md"}));
}

TEST(AtomicWrite, FailuresKeepTheOldTargetAndRemoveTheTemporaryFile) {
  TempDir dir;
  // A target that is a folder with content: the rename fails.
  fs::create_directories(dir / "taken" / "inside");
  {
    log::Capture capture;
    // The bytes are already in a temporary file when the rename onto the folder fails, so this
    // case shows that the file is removed again, and the listing below has to hold the folder
    // alone.
    const auto failed = write_file_atomically(dir / "taken", "bytes");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), (AppError{ErrorKind::Io, "that is a folder, not a file"}));
    EXPECT_TRUE(logged(capture, "pavendor_lib::commands::backup",
                       "could not move into place " + (dir / "taken").string() + ": "));
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"taken"});
    EXPECT_EQ(listing(dir / "taken"), std::set<std::string>{"inside"});
  }
  // The folder went away after the path check.
  {
    log::Capture capture;
    // Writing does not create parent folders; that is the work of check_save_path, so a folder
    // missing at this point is an error.
    const auto failed = write_file_atomically(dir / "gone" / "x.md", "bytes");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), (AppError{ErrorKind::Io, "that file no longer exists"}));
    // The expected text stops after "x." because the digits that follow in the temporary name
    // differ from write to write.
    EXPECT_TRUE(logged(capture, "pavendor_lib::commands::backup",
                       "could not write " + (dir / "gone").string() + "/x."));
  }
  // A write cut short by the file-size limit, standing in for a full disk.
  write_bytes(dir / "kept.md", "old content");
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the size limit raises SIGXFSZ, which by default kills the process. With the signal
  // ignored, the write fails with EFBIG instead and can be reported as an error.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered. A process without privileges may raise it again up to the hard
  // limit, but could not restore a lowered hard limit. The 100'000 bytes below go past 4096, so
  // the write breaks off partway.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto failed = write_file_atomically(dir / "kept.md", std::string(100'000, 'n'));
  // Limit and handler are restored before the result is checked, since a failing ASSERT would
  // return and leave them in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (AppError{ErrorKind::Io, "the file could not be used"}));
  // The target is replaced only by the final rename, so a write that breaks off before it leaves
  // the old content whole.
  EXPECT_EQ(read_file(dir / "kept.md"), "old content");
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"kept.md", "taken"}));
}

// Related codes share a text: EACCES with EPERM, and ENOSPC with EDQUOT. Codes without a text of
// their own, here EROFS and EFBIG, get the general one.
TEST(AtomicWrite, ErrorTextsByKind) {
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "that file no longer exists"},
      {EACCES, "you do not have permission to use that location"},
      {EPERM, "you do not have permission to use that location"},
      {EISDIR, "that is a folder, not a file"},
      {ENOSPC, "there is not enough free space"},
      {EDQUOT, "there is not enough free space"},
      {EROFS, "the file could not be used"},
      {EFBIG, "the file could not be used"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(io_error_message({code, std::generic_category()}), text) << code;
    // The same number can arrive in either category, depending on which call reported it, and must
    // give the same text.
    EXPECT_EQ(io_error_message({code, std::system_category()}), text) << code;
  }
  // The value of io_errc::stream is 1, the number EPERM has on Linux, but it belongs to another
  // category. A lookup by number alone would wrongly speak of missing permission.
  EXPECT_EQ(io_error_message(std::make_error_code(std::io_errc::stream)),
            "the file could not be used");
}

}  // namespace
}  // namespace pavendor
