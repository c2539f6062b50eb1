#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pavendor {
struct MediaShared;
}

namespace pavendor::shell {

// The page addresses a local file as "asset://localhost/" followed by the percent-encoded path.
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetPrefix = "asset://localhost/";

// The absolute local path an asset address names; null when the address is not of that form or
// its path is badly encoded, relative or holds a NUL byte. "/%2Fa%2Fb" and "/a/b" both name /a/b.
std::optional<std::string> asset_path_from_uri(std::string_view uri);

// Audio, video, PDF and text files: the kinds the page plays or reads, judged by extension.
bool playable_kind(std::string_view path);

// The Content-Type of a served file, by extension.
std::string asset_content_type(std::string_view path);

// What the asset protocol may serve in this session besides the playable kinds: the files the
// learner chose in the open dialog and those registered with the media server.
class AssetScope {
 public:
  // Stored resolved, so that any spelling of the same file matches.
  void allow_picked(const std::string& path);
  void set_media(std::shared_ptr<MediaShared> media);

  bool picked(const std::string& canonical) const;
  bool registered(const std::string& canonical) const;

 private:
  mutable std::mutex m_mutex;
  std::set<std::string> m_picked;
  std::shared_ptr<MediaShared> m_media;
};

enum class AssetVerdict { Allowed, Refused, Missing };

struct AssetCheck {
  AssetVerdict verdict = AssetVerdict::Missing;
  std::string canonical;  // links and ".." resolved; empty when missing
};

// Decides on the resolved path: only regular files that were picked, registered or are of a
// playable kind; never folders or devices.
AssetCheck check_asset_path(const std::string& path, const AssetScope& scope);

// Owns an open file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : m_fd(fd) {}
  FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return m_fd; }
  // Hands the descriptor over; the handle no longer closes it.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd = -1;
};

struct AssetRequest {
  std::string_view uri;
  std::string_view method = "GET";
  std::optional<std::string_view> range;  // the Range header
  std::string_view page_origin;           // answered in Access-Control-Allow-Origin
};

struct AssetAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  // The body: `length` bytes of `file` from its current offset, or `text` when there is no file.
  FileHandle file;
  std::uint64_t length = 0;
  std::string text;
};

// The whole answer to one request of the asset protocol.
AssetAnswer answer_asset_request(const AssetRequest& request, const AssetScope& scope);

}  // namespace pavendor::shell
