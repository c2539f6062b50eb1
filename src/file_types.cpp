#include "file_types.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "text.hpp"

namespace pavendor {
namespace {

struct FileType {
  std::string_view extension;
  std::string_view content_type;
  FileKind kind;
};

constexpr std::array<FileType, 41> kFileTypes{{
    {"mp4", "video/mp4", FileKind::Media},
    {"m4v", "video/mp4", FileKind::Media},
    {"webm", "video/webm", FileKind::Media},
    {"mkv", "video/x-matroska", FileKind::Media},
    {"mov", "video/quicktime", FileKind::Media},
    {"avi", "video/x-msvideo", FileKind::Media},
    {"ogv", "video/ogg", FileKind::Media},
    {"mp3", "audio/mpeg", FileKind::Media},
    {"wav", "audio/wav", FileKind::Media},
    {"m4a", "audio/mp4", FileKind::Media},
    {"aac", "audio/aac", FileKind::Media},
    {"ogg", "audio/ogg", FileKind::Media},
    {"oga", "audio/ogg", FileKind::Media},
    {"opus", "audio/ogg", FileKind::Media},
    {"flac", "audio/flac", FileKind::Media},
    {"wma", "audio/x-ms-wma", FileKind::Media},
    {"pdf", "application/pdf", FileKind::Media},
    {"txt", "text/plain; charset=utf-8", FileKind::Text},
    {"md", "text/markdown; charset=utf-8", FileKind::Text},
    {"markdown", "text/markdown; charset=utf-8", FileKind::Text},
    {"html", "text/html; charset=utf-8", FileKind::Web},
    {"js", "text/javascript; charset=utf-8", FileKind::Web},
    {"mjs", "text/javascript; charset=utf-8", FileKind::Web},
    {"css", "text/css; charset=utf-8", FileKind::Web},
    {"json", "application/json", FileKind::Web},
    {"map", "application/json", FileKind::Web},
    {"wasm", "application/wasm", FileKind::Web},
    {"svg", "image/svg+xml", FileKind::Web},
    {"png", "image/png", FileKind::Web},
    {"jpg", "image/jpeg", FileKind::Web},
    {"jpeg", "image/jpeg", FileKind::Web},
    {"gif", "image/gif", FileKind::Web},
    {"webp", "image/webp", FileKind::Web},
    {"avif", "image/avif", FileKind::Web},
    {"ico", "image/x-icon", FileKind::Web},
    {"woff", "font/woff", FileKind::Web},
    {"woff2", "font/woff2", FileKind::Web},
    {"ttf", "font/ttf", FileKind::Web},
    // The spell checker's word lists.
    {"aff", "text/plain; charset=utf-8", FileKind::Web},
    {"dic", "text/plain; charset=utf-8", FileKind::Web},
    {"words", "text/plain; charset=utf-8", FileKind::Web},
}};

}  // namespace

std::optional<std::string_view> content_type_of(std::string_view path,
                                                std::initializer_list<FileKind> kinds) {
  const std::string extension = file_extension(path);
  for (const auto& type : kFileTypes) {
    if (type.extension == extension &&
        std::find(kinds.begin(), kinds.end(), type.kind) != kinds.end()) {
      return type.content_type;
    }
  }
  return std::nullopt;
}

}  // namespace pavendor
