#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "commands/mod.hpp"
#include "commands/save_file.hpp"
#include "db/notes.hpp"
#include "log.hpp"
#include "markdown.hpp"
#include "text.hpp"

namespace pavendor::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "pavendor_lib::commands::files";
constexpr std::size_t kMaxFileBytes = 2'097'152;

std::string error_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// Classic Mac line ends: a carriage return not followed by a line feed ends a line as one does.
// A CRLF is left as it is.
void lone_returns_to_line_feeds(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) text[i] = '\n';
  }
}

// The file's bytes as text. A UTF-16 byte-order mark (as Windows Notepad writes) means UTF-16,
// decoded with the mark kept as U+FEFF, so the title is found as in a marked UTF-8 file; so does
// the zero byte beside most letters of UTF-16 saved without the mark. Otherwise the file is
// UTF-8 when it is well formed or marked as such (each ill-formed part then replaced), and else
// the Windows "ANSI" code page older editors save in, whose curly quotes and accented letters
// would each read as a replacement mark.
std::string decode_text(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xFF\xFE")) {
    text = utf16_to_utf8(bytes, ByteOrder::LittleEndian);
  } else if (bytes.starts_with("\xFE\xFF")) {
    text = utf16_to_utf8(bytes, ByteOrder::BigEndian);
  } else if (const auto order = bomless_utf16_order(bytes)) {
    text = utf16_to_utf8(bytes, *order);
  } else if (bytes.starts_with("\xEF\xBB\xBF") || is_valid_utf8(bytes)) {
    text = bytes;
  } else {
    text = windows_1252_to_utf8(bytes);
  }
  text = utf8_lossy(text);
  lone_returns_to_line_feeds(text);
  return text;
}

// Reads at most kMaxFileBytes of a regular file, named by its full path, and decodes it with
// `decode_text`. The file is opened without blocking and checked again once open, so a pipe, a
// device or a file swapped in after the size check is refused instead of read without end, and
// no more than one byte past the limit is ever read.
Result<std::string> read_text_file(std::string_view path_text, std::string_view too_large) {
  TRY(check_file_chosen(path_text));
  const std::string path(trim_whitespace(path_text));
  struct stat info {};
  // The system would take the name only up to a NUL: a file other than the one named.
  const bool has_nul = path.find('\0') != std::string::npos;
  if (has_nul || ::stat(path.c_str(), &info) != 0) {
    log::warn(kTarget, "could not stat {}: {}", utf8_lossy(path),
              has_nul ? "the path contains a NUL byte" : error_text(errno));
    return AppError{ErrorKind::Io, "that file could not be opened"};
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) return validation_error(too_large);

  const auto unreadable = [&](std::string_view reason) -> AppError {
    log::warn(kTarget, "could not read {}: {}", path, reason);
    return AppError{ErrorKind::Io, "that file could not be read"};
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unreadable(error_text(errno));
  std::string bytes;
  std::string failure;
  if (::fstat(fd, &info) != 0) {
    failure = error_text(errno);
  } else if (S_ISDIR(info.st_mode)) {
    failure = error_text(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    failure = "not a regular file";
  } else {
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaxFileBytes) + 1);
    std::size_t used = 0;
    while (true) {
      if (used == bytes.size()) {
        if (used > kMaxFileBytes) break;
        bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
      }
      const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure = error_text(errno);
        break;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    bytes.resize(used);
  }
  ::close(fd);
  if (!failure.empty()) return unreadable(failure);
  // The file grew after its size was taken.
  if (bytes.size() > kMaxFileBytes) return validation_error(too_large);
  return decode_text(bytes);
}

bool is_markdown_path(std::string_view path) {
  const std::string lowered = ascii_lower(path);
  return lowered.ends_with(".md") || lowered.ends_with(".markdown");
}

std::string_view trim_start(std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

struct TitleAndBody {
  std::string title;
  std::string body;
};

// A first line "# Title" (after byte-order marks, blank lines and spaces) is the title;
// otherwise the file's stem is, or "Imported note" when the stem is blank.
TitleAndBody split_title_body(std::string_view text, std::string_view path) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (!text.empty()) {
    if (text.starts_with(kByteOrderMark)) {
      text.remove_prefix(kByteOrderMark.size());
    } else if (text.front() == '\n' || text.front() == '\r' || text.front() == ' ') {
      text.remove_prefix(1);
    } else {
      break;
    }
  }
  if (text.starts_with("# ")) {
    const std::size_t nl = text.find('\n');
    const std::string_view heading = trim_whitespace(text.substr(2, nl - 2));
    if (!heading.empty()) {
      const std::string_view body =
          nl == std::string_view::npos ? std::string_view() : trim_start(text.substr(nl + 1));
      return {std::string(heading), std::string(body)};
    }
  }
  std::string stem = utf8_lossy(fs::path(std::string(path)).stem().string());
  if (trim_whitespace(stem).empty()) stem = "Imported note";
  return {std::move(stem), std::string(text)};
}

// Each non-blank line of a text file becomes its own paragraph.
std::string text_to_html(std::string_view body) {
  std::string html;
  html.reserve(body.size() + body.size() / 8);
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (trim_whitespace(line).empty()) continue;
    html.append("<p>");
    for (char c : line) {
      if (c == '&') {
        html.append("&amp;");
      } else if (c == '<') {
        html.append("&lt;");
      } else if (c == '>') {
        html.append("&gt;");
      } else {
        html.push_back(c);
      }
    }
    html.append("</p>");
  }
  if (html.empty()) return "<p></p>";
  return html;
}

}  // namespace

void register_files_commands(Registry& registry) {
  registry.worker("notes_import_file", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const std::string path = call.text("path");
    const std::string text =
        TRY(read_text_file(path, "That file is too large to import as a note."));
    auto [title, body] = split_title_body(text, trim_whitespace(path));
    db::NoteCreate input;
    input.title = std::move(title);
    input.content_html = is_markdown_path(path) ? markdown_to_html(body) : text_to_html(body);
    db::Note note;
    {
      auto db = TRY(state.db.lock());
      note = TRY(db::create_note(*db, input));
    }
    return db::serialize_note(note);
  });

  registry.worker("notes_export_file", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const std::string id = call.text("id");
    const std::string path = call.text("path");
    const fs::path target = TRY(check_save_path(state, path));
    db::Note note;
    {
      auto db = TRY(state.db.lock());
      note = TRY(db::get_note(*db, id));
    }
    const bool markdown = is_markdown_path(path);
    const std::string text = markdown ? html_to_markdown(note.title, note.content_html)
                                      : html_to_plain_text(note.title, note.content_html);
    TRY(write_file_atomically(target, text));
    Json result = Json::object();
    result["path"] = utf8_lossy(target.string());
    result["format"] = markdown ? "markdown" : "txt";
    result["bytes"] = text.size();
    return result;
  });

  registry.worker("reading_open_text", [](Call& call) -> Result<Json> {
    const std::string path = call.text("path");
    const std::string text =
        TRY(read_text_file(path, "That file is too large to open for reading."));
    const std::string_view trimmed = trim_whitespace(path);
    auto [title, body] = split_title_body(text, trimmed);
    // The Markdown's text without its markup; the reading screen parts paragraphs at blank lines.
    if (is_markdown_path(trimmed)) {
      body = html_to_text(markdown_to_html(body), TextBlocks::Paragraphs);
    }
    Json result = Json::object();
    result["title"] = std::move(title);
    result["body"] = std::move(body);
    return result;
  });
}

}  // namespace pavendor::commands
