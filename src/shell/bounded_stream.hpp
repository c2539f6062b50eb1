#pragma once

#include <gio/gio.h>

namespace pavendor::shell {

// An input stream that reads at most `length` bytes of a file from where its descriptor stands,
// so that a byte range streams without the whole file in memory and a growing file never
// overruns it. Takes over `fd`.
GInputStream* bounded_stream_new(int fd, guint64 length);

}  // namespace pavendor::shell
