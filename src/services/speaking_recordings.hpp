#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

// Learners' recordings of speaking turns, kept as files below the data folder's `speaking`
// folder, one folder per session. Nothing here deletes them.
namespace pavendor::services {

// The largest recording kept, in decoded bytes (25 MiB).
inline constexpr std::size_t kMaxRecordingBytes = 26'214'400;

// The file extension for a media type: its essence (before any ";"), trimmed and compared
// without ASCII case; unknown or empty types give "webm".
std::string_view recording_extension(std::string_view media_type);

// The session id's ASCII letters, digits, "-" and "_"; "misc" when none remain.
std::string recording_folder_part(std::string_view session_id);

// Decodes the standard, padded base64 recording and writes it to a new file in the session's
// folder; answers the file's full path. A blank or empty recording, a malformed one and one
// over the limit are Validation errors; a folder or file that cannot be written is Io.
Result<std::string> save_recording(const std::filesystem::path& data_dir,
                                   std::string_view session_id, std::string_view base64,
                                   std::string_view media_type);

}  // namespace pavendor::services
