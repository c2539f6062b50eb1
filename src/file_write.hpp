#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"

// Writing a file so that the target is left either as it was or complete with the new bytes, and
// the learner's words for a file-system failure. They hold no state, take no lock and log under
// `pavendor_lib::commands::backup`.
namespace pavendor {

// Writes the bytes to a new temporary file beside the target, flushes it to disk and renames
// it over the target. The temporary file is created exclusively under a name of its own
// (`<stem>.<random>.tmp-pavendor`), so no other writer, earlier leftover or planted link can
// share it, and it is removed on every failure. A write that reaches its target removes what
// writes to targets of the same stem left behind an hour or more ago when the program stopped
// in the middle of them. Failures are Io with `io_error_message`.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The two ends of that write for a caller that fills the file itself: an empty file created
// exclusively under a temporary name beside the target with the given permission bits, and the
// rename over the target made durable. A file replaced passes on only the permissions both it
// and the temporary file give: a file kept private stays so. Failures are Io with
// `io_error_message`; the caller removes the temporary file when it gives up.
Result<std::filesystem::path> create_temporary_beside(const std::filesystem::path& target,
                                                      unsigned mode);
Status move_into_place(const std::filesystem::path& temporary, const std::filesystem::path& target);

// The user's text for a file-system error: "that file no longer exists", "you do not have
// permission to use that location", "that is a folder, not a file", "there is not enough free
// space", else "the file could not be used".
std::string io_error_message(std::error_code error);

// An input or output failure of a file, in the words a learner is shown.
AppError io_error(std::error_code error);

// The text for a file to read whose path is empty or only white space: the page sent no file,
// and "that file no longer exists" would send the learner looking for one that vanished.
inline constexpr std::string_view kNoFileChosen = "no file was chosen";

// The text for a file to read named by a relative path.
inline constexpr std::string_view kNotAFullPathToAFile = "that is not a full path to a file";

// Io kNoFileChosen for a path to read that is empty once trimmed of white space, and Io
// kNotAFullPathToAFile for a relative one; every command that opens a file the learner picked
// runs it before asking the file system.
Status check_file_chosen(std::string_view path);

}  // namespace pavendor
