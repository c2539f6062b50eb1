#include "error.hpp"

#include <array>

#include <fmt/format.h>

#include "log.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

constexpr std::string_view kErrorTarget = "pavendor_lib::error";

struct KindInfo {
  std::string_view name;
  std::string_view code;
  bool transient;
};

constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"Database", "DATABASE", false},
    {"NotFound", "NOT_FOUND", false},
    {"Validation", "VALIDATION", false},
    {"Duplicate", "DUPLICATE", false},
    {"Offline", "OFFLINE", true},
    {"ProviderUnavailable", "PROVIDER_UNAVAILABLE", true},
    {"NoResult", "NO_RESULT", false},
    {"BadResponse", "BAD_RESPONSE", false},
    {"Quota", "QUOTA", true},
    {"Io", "IO", false},
    {"InvalidBackup", "INVALID_BACKUP", false},
    {"Internal", "INTERNAL", false},
}};

const KindInfo& info(ErrorKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Debug form of a message: quoted, with the escapes a reader expects.
std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
  return info(kind).name;
}
std::string_view error_code(ErrorKind kind) {
  return info(kind).code;
}
bool is_transient(ErrorKind kind) {
  return info(kind).transient;
}

AppError validation_error(std::string_view sentence) {
  return {ErrorKind::Validation, std::string(sentence)};
}
AppError not_found_error(std::string_view subject) {
  return {ErrorKind::NotFound, std::string(subject)};
}
AppError duplicate_error() {
  return {ErrorKind::Duplicate, "That email"};
}
AppError poisoned_lock_error() {
  return {ErrorKind::Internal, "internal lock was poisoned by an earlier failure"};
}
AppError internal_error(std::string_view fragment) {
  return {ErrorKind::Internal, std::string(fragment)};
}

AppError from_sqlite_error(const SqliteError& error) {
  if (error.no_rows) return not_found_error("The record");
  log::error(kErrorTarget, "sqlite: {}", error.message);
  return {ErrorKind::Database, error.message};
}

AppError from_io_error(std::string_view error_text) {
  log::error(kErrorTarget, "io: {}", error_text);
  return {ErrorKind::Io, std::string(error_text)};
}

AppError from_json_error(std::string_view error_text) {
  log::error(kErrorTarget, "json: {}", error_text);
  return {ErrorKind::BadResponse, std::string(error_text)};
}

std::string app_error_display(const AppError& error) {
  switch (error.kind) {
    case ErrorKind::Database:
      return "Could not read or write local data: " + error.message;
    case ErrorKind::NotFound:
      return error.message + " could not be found";
    case ErrorKind::Validation:
      return error.message;
    case ErrorKind::Duplicate:
      return error.message + " is already in use";
    case ErrorKind::Offline:
      return "No internet connection: " + error.message;
    case ErrorKind::ProviderUnavailable:
      return "Service is temporarily unavailable: " + error.message;
    case ErrorKind::NoResult:
      return "No result for \"" + error.message + "\"";
    case ErrorKind::BadResponse:
      return "Unexpected response from provider: " + error.message;
    case ErrorKind::Quota:
      return "Daily free-translation limit reached: " + error.message;
    case ErrorKind::Io:
      return "File operation failed: " + error.message;
    case ErrorKind::InvalidBackup:
      return "Backup file is not valid: " + error.message;
    case ErrorKind::Internal:
      return "Something went wrong: " + error.message;
  }
  return error.message;
}

std::string app_error_debug(const AppError& error, bool pretty) {
  const auto name = error_kind_name(error.kind);
  if (pretty) return fmt::format("{}(\n    {},\n)", name, quote_escaped(error.message));
  return fmt::format("{}({})", name, quote_escaped(error.message));
}

Json app_error_to_json(const AppError& error) {
  Json object = Json::object();
  object["code"] = error_code(error.kind);
  object["message"] = shortened(app_error_display(error), kMaxAnsweredMessageChars);
  object["transient"] = is_transient(error.kind);
  return object;
}

}  // namespace pavendor
