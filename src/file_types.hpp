#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

namespace pavendor {

// What a file is for, as far as its extension tells.
enum class FileKind {
  Media,  // audio, video and PDF: what the media server and the asset protocol play
  Text,   // plain text and Markdown
  Web,    // the front end's own files
};

// The content type of the path's extension (ASCII letter case ignored) when it belongs to one of
// `kinds`; none otherwise.
std::optional<std::string_view> content_type_of(std::string_view path,
                                                std::initializer_list<FileKind> kinds);

}  // namespace pavendor
