#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace pavendor {

using Json = nlohmann::ordered_json;

// The order is the kinds' ordinal and must not change: the front end mirrors it.
enum class ErrorKind : std::uint8_t {
  Database,
  NotFound,
  Validation,
  Duplicate,
  Offline,
  ProviderUnavailable,
  NoResult,
  BadResponse,
  Quota,
  Io,
  InvalidBackup,
  Internal,
};

inline constexpr int kErrorKindCount = 12;

struct AppError {
  ErrorKind kind;
  std::string message;

  bool operator==(const AppError&) const = default;
};

std::string_view error_kind_name(ErrorKind kind);
std::string_view error_code(ErrorKind kind);
bool is_transient(ErrorKind kind);

AppError validation_error(std::string_view sentence);
AppError not_found_error(std::string_view subject);
AppError duplicate_error();
AppError poisoned_lock_error();
AppError internal_error(std::string_view fragment);

// A database engine failure: `no_rows` marks "the query returned no row".
struct SqliteError {
  int code = 0;
  std::string message;
  bool no_rows = false;
};

AppError from_sqlite_error(const SqliteError& error);
AppError from_io_error(std::string_view error_text);
AppError from_json_error(std::string_view error_text);

std::string app_error_display(const AppError& error);
std::string app_error_debug(const AppError& error, bool pretty = false);

// Messages that go back to the page are cut to this many characters (then "…"): a message
// that quotes a long outside value must not answer with the whole value.
inline constexpr std::size_t kMaxAnsweredMessageChars = 1000;

// The IPC error object; its message is the display text, cut as above.
Json app_error_to_json(const AppError& error);

// A value or an AppError. Store and service functions return it; TRY keeps call sites flat.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}         // NOLINT
  Result(AppError error) : m_v(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(m_v); }
  const T& value() const& { return std::get<0>(m_v); }
  T&& value() && { return std::get<0>(std::move(m_v)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  AppError& error() & { return std::get<1>(m_v); }
  const AppError& error() const& { return std::get<1>(m_v); }
  AppError&& error() && { return std::get<1>(std::move(m_v)); }

 private:
  std::variant<T, AppError> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  AppError& error() & { return m_error; }
  const AppError& error() const& { return m_error; }
  AppError&& error() && { return std::move(m_error); }

 private:
  AppError m_error{};
  bool m_failed = false;
};

using Status = Result<void>;

}  // namespace pavendor

// Evaluates a Result; returns its error from the enclosing function, else yields its value.
#define TRY(expr)                                                                   \
  ({                                                                                \
    auto&& pavendor_try_result_ = (expr);                                           \
    if (!pavendor_try_result_.ok()) return std::move(pavendor_try_result_).error(); \
    std::move(pavendor_try_result_).value();                                        \
  })
