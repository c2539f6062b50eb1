#include "shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <variant>

#include <fmt/format.h>

#include "encoding.hpp"
#include "file_types.hpp"
#include "log.hpp"
#include "media.hpp"
#include "shell/assets.hpp"

namespace pavendor::shell {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::shell";

std::vector<std::pair<std::string, std::string>> common_headers(std::string_view content_type,
                                                                std::string_view page_origin) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", std::string(content_type)},
      {"Accept-Ranges", "bytes"},
      {"X-Content-Type-Options", "nosniff"},
      // Local bytes are never a document with scripts of its own.
      {"Content-Security-Policy", "default-src 'none'; sandbox"},
      {"Cache-Control", "no-cache"},
  };
  if (!page_origin.empty()) {
    headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
    headers.emplace_back("Access-Control-Expose-Headers",
                         "Accept-Ranges, Content-Length, Content-Range");
  }
  return headers;
}

AssetAnswer text_answer(int status, std::string reason, std::string text,
                        std::string_view page_origin) {
  AssetAnswer answer;
  answer.status = status;
  answer.reason = std::move(reason);
  answer.headers = common_headers("text/plain; charset=utf-8", page_origin);
  answer.text = std::move(text);
  answer.headers.emplace_back("Content-Length", std::to_string(answer.text.size()));
  return answer;
}

}  // namespace

std::optional<std::string> asset_path_from_uri(std::string_view uri) {
  if (!uri.starts_with(kAssetPrefix)) return std::nullopt;
  std::string_view rest = uri.substr(kAssetPrefix.size());
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  auto path = percent_decode(rest);
  if (!path || path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
  if (path->front() != '/') path->insert(path->begin(), '/');
  return path;
}

bool playable_kind(std::string_view path) {
  return content_type_of(path, {FileKind::Media, FileKind::Text}).has_value();
}

std::string asset_content_type(std::string_view path) {
  return std::string(
      content_type_of(path, {FileKind::Media, FileKind::Text}).value_or(mime_type(path)));
}

void AssetScope::allow_picked(const std::string& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return;
  std::lock_guard lock(m_mutex);
  m_picked.insert(resolved.string());
}

void AssetScope::set_media(std::shared_ptr<MediaShared> media) {
  std::lock_guard lock(m_mutex);
  m_media = std::move(media);
}

bool AssetScope::picked(const std::string& canonical) const {
  std::lock_guard lock(m_mutex);
  return m_picked.contains(canonical);
}

bool AssetScope::registered(const std::string& canonical) const {
  std::shared_ptr<MediaShared> media;
  {
    std::lock_guard lock(m_mutex);
    media = m_media;
  }
  return media && media_registered(*media, canonical);
}

AssetCheck check_asset_path(const std::string& path, const AssetScope& scope) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return {};
  AssetCheck check{AssetVerdict::Refused, resolved.string()};
  struct stat st {};
  if (::stat(check.canonical.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return check;
  if (playable_kind(check.canonical) || scope.picked(check.canonical) ||
      scope.registered(check.canonical)) {
    check.verdict = AssetVerdict::Allowed;
  }
  return check;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (m_fd >= 0) ::close(m_fd);
}

AssetAnswer answer_asset_request(const AssetRequest& request, const AssetScope& scope) {
  const auto origin = request.page_origin;
  if (request.method == "OPTIONS") {
    auto answer = text_answer(204, "No Content", "", origin);
    answer.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
    answer.headers.emplace_back("Access-Control-Allow-Headers", "Range");
    return answer;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    auto answer = text_answer(405, "Method Not Allowed", "Only GET and HEAD are answered.", origin);
    answer.headers.emplace_back("Allow", "GET, HEAD");
    return answer;
  }
  const auto path = asset_path_from_uri(request.uri);
  if (!path) return text_answer(400, "Bad Request", "That is not a file address.", origin);

  const auto check = check_asset_path(*path, scope);
  if (check.verdict == AssetVerdict::Missing) {
    return text_answer(404, "Not Found", "No such file.", origin);
  }
  if (check.verdict == AssetVerdict::Refused) {
    log::warn(kTarget, "the asset protocol refused {}", check.canonical);
    return text_answer(403, "Forbidden", "This file is not served.", origin);
  }
  // The resolved path holds no link; refusing one here keeps a swap after the check out.
  FileHandle file(::open(check.canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
    return text_answer(404, "Not Found", "No such file.", origin);
  }
  if (!S_ISREG(st.st_mode)) {
    return text_answer(403, "Forbidden", "This file is not served.", origin);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  AssetAnswer answer;
  answer.headers = common_headers(asset_content_type(check.canonical), origin);
  const auto range = parse_range_header(request.range, size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    auto refused = text_answer(416, "Range Not Satisfiable", "", origin);
    refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return refused;
  }
  std::uint64_t first = 0;
  answer.length = size;
  if (const auto* part = std::get_if<ByteRange>(&range)) {
    first = part->first;
    answer.length = part->last - part->first + 1;
    answer.status = 206;
    answer.reason = "Partial Content";
    answer.headers.emplace_back("Content-Range",
                                fmt::format("bytes {}-{}/{}", part->first, part->last, size));
  }
  answer.headers.emplace_back("Content-Length", std::to_string(answer.length));
  if (request.method == "HEAD") {
    answer.length = 0;
    return answer;
  }
  if (first > 0 && ::lseek(file.get(), static_cast<off_t>(first), SEEK_SET) < 0) {
    return text_answer(500, "Internal Server Error", "The file could not be read.", origin);
  }
  answer.file = std::move(file);
  return answer;
}

}  // namespace pavendor::shell
