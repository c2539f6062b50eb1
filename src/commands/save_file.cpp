#include "commands/save_file.hpp"

#include <algorithm>
#include <cerrno>

#include "log.hpp"
#include "text.hpp"

namespace pavendor::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveTarget = "pavendor_lib::commands::backup";

// The path with links and dot segments resolved as far as it exists; the path as given when
// even that fails.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : out;
}

// What the program keeps in its data folder, by the first part of a path inside it: the state
// of the active account, the signed-out database and its journal files, every account's
// folder, the speaking recordings and the web view's own data.
bool is_program_file(const fs::path& inside) {
  const std::string first = inside.begin()->string();
  static constexpr std::string_view kKept[] = {
      "active_user",         "pavendor.db", "pavendor.db-wal", "pavendor.db-shm",
      "pavendor.db-journal", "users",       "speaking",        "webview"};
  return std::find(std::begin(kKept), std::end(kKept), first) != std::end(kKept);
}

// Writing over the open database or one of its journal files would pull the data from under the
// open connection (the next start then finds no account); other accounts' databases and the
// program's other files are the learner's data as well.
Status refuse_program_files(AppState& state, const fs::path& target) {
  const fs::path chosen = resolved(target);
  const fs::path open = resolved(current_database_path(state));
  for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    if (chosen == with_suffix(open, suffix)) return validation_error(kProgramFileRefused);
  }
  if (state.data_dir.empty()) return {};
  const fs::path inside = chosen.lexically_relative(resolved(state.data_dir));
  if (!inside.empty() && *inside.begin() != ".." && *inside.begin() != "." &&
      is_program_file(inside)) {
    return validation_error(kProgramFileRefused);
  }
  return {};
}

}  // namespace

Result<fs::path> check_save_path(AppState& state, std::string_view text) {
  const std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return validation_error("Choose where to save the file.");
  // The system would take the name only up to the NUL, a file other than the one named.
  if (trimmed.find('\0') != std::string_view::npos) {
    log::warn(kSaveTarget, "could not use a path that contains a NUL byte");
    return io_error(std::make_error_code(std::errc::invalid_argument));
  }
  fs::path path{std::string(trimmed)};
  TRY(refuse_program_files(state, path));
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    return validation_error("That is a folder. Choose a file name as well.");
  }
  const fs::path parent = path.parent_path();
  if (parent.empty()) return path;
  std::error_code missing;
  (void)fs::status(parent, missing);
  if (!missing) return path;
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) {
    log::warn(kSaveTarget, "could not create {}: {}", parent.string(), error.message());
    return AppError{ErrorKind::Io, "that folder could not be created"};
  }
  return path;
}

}  // namespace pavendor::commands
