#include "shell/bounded_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pavendor::shell {
namespace {

struct BoundedStream {
  GInputStream parent;
  int fd;
  guint64 remaining;
};
struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

void bounded_stream_init(BoundedStream* self) {
  self->fd = -1;
  self->remaining = 0;
}

gssize bounded_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                           GError** error) {
  auto* self = reinterpret_cast<BoundedStream*>(stream);
  const auto wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (wanted == 0 || self->fd < 0) return 0;
  ssize_t n;
  do {
    n = ::read(self->fd, buffer, wanted);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  self->remaining -= static_cast<guint64>(n);
  return n;
}

gboolean bounded_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<BoundedStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void bounded_stream_finalize(GObject* object) {
  bounded_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
  G_OBJECT_CLASS(bounded_stream_parent_class)->finalize(object);
}

void bounded_stream_class_init(BoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = bounded_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_stream_close;
}

}  // namespace

GInputStream* bounded_stream_new(int fd, guint64 length) {
  auto* self = static_cast<BoundedStream*>(g_object_new(bounded_stream_get_type(), nullptr));
  self->fd = fd;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

}  // namespace pavendor::shell
