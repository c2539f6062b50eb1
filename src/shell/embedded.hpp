#pragma once

#include <cstddef>

// The front end's files as the build packs them (generated source).
namespace pavendor::shell::embedded {

struct File {
  const char* path;
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t size;
};

// `page` empty: a script file's digest, valid for every page; else an inline script of that page.
struct Digest {
  const char* page;
  const char* source;
};

extern const File kFiles[];
extern const std::size_t kFileCount;
extern const Digest kDigests[];
extern const std::size_t kDigestCount;

}  // namespace pavendor::shell::embedded
