#include "services/speaking_recordings.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "encoding.hpp"
#include "text.hpp"

namespace pavendor::services {
namespace {

struct ExtensionRule {
  std::string_view essence;
  std::string_view extension;
};

constexpr std::array<ExtensionRule, 12> kExtensions{{
    {"audio/ogg", "ogg"},
    {"audio/x-ogg", "ogg"},
    {"application/ogg", "ogg"},
    {"audio/mp4", "m4a"},
    {"audio/aac", "m4a"},
    {"audio/x-m4a", "m4a"},
    {"audio/mp3", "mp3"},
    {"audio/mpeg", "mp3"},
    {"audio/wav", "wav"},
    {"audio/wave", "wav"},
    {"audio/x-wav", "wav"},
    {"audio/vnd.wave", "wav"},
}};

constexpr std::string_view kFallbackExtension = "webm";

bool is_folder_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string io_message(const std::filesystem::path& path, const std::error_code& error) {
  return utf8_lossy(path.string()) + ": " + error.message();
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Writes the bytes to a file that must not exist yet; a failed write leaves no partial file.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wbx");
  if (!out) return from_io_error(io_message(path, last_error()));
  std::error_code failure;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) failure = last_error();
  if (std::fclose(out) != 0 && !failure) failure = last_error();
  if (!failure) return {};
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return from_io_error(io_message(path, failure));
}

}  // namespace

std::string_view recording_extension(std::string_view media_type) {
  const auto essence = ascii_lower(trim_whitespace(media_type.substr(0, media_type.find(';'))));
  for (const auto& rule : kExtensions) {
    if (rule.essence == essence) return rule.extension;
  }
  return kFallbackExtension;
}

std::string recording_folder_part(std::string_view session_id) {
  std::string part;
  for (const char c : session_id) {
    if (is_folder_char(c)) part += c;
  }
  if (part.empty()) return "misc";
  return part;
}

Result<std::string> save_recording(const std::filesystem::path& data_dir,
                                   std::string_view session_id, std::string_view base64,
                                   std::string_view media_type) {
  const auto text = trim_whitespace(base64);
  if (text.empty()) return validation_error("The recording was empty.");
  const auto bytes = base64_decode(text);
  if (!bytes) return validation_error("The recording could not be decoded.");
  if (bytes->empty()) return validation_error("The recording was empty.");
  if (bytes->size() > kMaxRecordingBytes) {
    return validation_error("That recording is too large to save.");
  }

  const auto folder = data_dir / "speaking" / recording_folder_part(session_id);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return from_io_error(io_message(folder, error));

  std::string name = new_id();
  name += '.';
  name += recording_extension(media_type);
  const auto path = folder / name;
  TRY(write_new_file(path, *bytes));
  return utf8_lossy(path.string());
}

}  // namespace pavendor::services
