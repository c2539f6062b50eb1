#include <gtest/gtest.h>

#include "error.hpp"
#include "log.hpp"

namespace pavendor {
namespace {

TEST(AppError, DisplayAndIpcFormForEveryKind) {
  struct Case {
    ErrorKind kind;
    const char* message;
    const char* code;
    const char* display;
    bool transient;
  };
  const Case cases[] = {
      {ErrorKind::Database, "disk I/O error", "DATABASE",
       "Could not read or write local data: disk I/O error", false},
      {ErrorKind::NotFound, "That note", "NOT_FOUND", "That note could not be found", false},
      {ErrorKind::Validation, "Built-in tags cannot be deleted.", "VALIDATION",
       "Built-in tags cannot be deleted.", false},
      {ErrorKind::Duplicate, "That email", "DUPLICATE", "That email is already in use", false},
      {ErrorKind::Offline, "could not reach the network", "OFFLINE",
       "No internet connection: could not reach the network", true},
      {ErrorKind::ProviderUnavailable, "the service did not respond in time",
       "PROVIDER_UNAVAILABLE",
       "Service is temporarily unavailable: the service did not respond in time", true},
      {ErrorKind::NoResult, "xyzzy {}", "NO_RESULT", "No result for \"xyzzy {}\"", false},
      {ErrorKind::BadResponse, "the response could not be read", "BAD_RESPONSE",
       "Unexpected response from provider: the response could not be read", false},
      {ErrorKind::Quota, "try tomorrow", "QUOTA",
       "Daily free-translation limit reached: try tomorrow", true},
      {ErrorKind::Io, "No such file", "IO", "File operation failed: No such file", false},
      {ErrorKind::InvalidBackup, "missing format", "INVALID_BACKUP",
       "Backup file is not valid: missing format", false},
      {ErrorKind::Internal, "the lookup could not be completed", "INTERNAL",
       "Something went wrong: the lookup could not be completed", false},
  };
  static_assert(std::size(cases) == kErrorKindCount);
  for (const auto& c : cases) {
    const AppError error{c.kind, c.message};
    EXPECT_EQ(app_error_display(error), c.display) << c.code;
    const auto json = app_error_to_json(error);
    EXPECT_EQ(json.dump(),
              Json({{"code", c.code}, {"message", c.display}, {"transient", c.transient}}).dump())
        << c.code;
  }
}

TEST(AppError, DebugForms) {
  const AppError error = not_found_error("That note");
  EXPECT_EQ(app_error_debug(error), "NotFound(\"That note\")");
  EXPECT_EQ(app_error_debug(error, true), "NotFound(\n    \"That note\",\n)");
  EXPECT_EQ(app_error_debug(validation_error("Say \"hi\".\n")),
            "Validation(\"Say \\\"hi\\\".\\n\")");
}

TEST(AppError, ConversionsLogExceptNoRow) {
  log::Capture capture;
  const auto no_row = from_sqlite_error({101, "", true});
  EXPECT_EQ(no_row, not_found_error("The record"));
  EXPECT_TRUE(capture.records().empty());

  EXPECT_EQ(from_sqlite_error({19, "UNIQUE constraint failed: tags.name", false}),
            (AppError{ErrorKind::Database, "UNIQUE constraint failed: tags.name"}));
  EXPECT_EQ(from_io_error("Permission denied"), (AppError{ErrorKind::Io, "Permission denied"}));
  EXPECT_EQ(from_json_error("unexpected end"),
            (AppError{ErrorKind::BadResponse, "unexpected end"}));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "sqlite: UNIQUE constraint failed: tags.name");
  EXPECT_EQ(records[1].message, "io: Permission denied");
  EXPECT_EQ(records[2].message, "json: unexpected end");
  for (const auto& record : records) {
    EXPECT_EQ(record.level, log::Level::Error);
    EXPECT_EQ(record.target, "pavendor_lib::error");
  }
}

TEST(AppError, PoisonedLockMessage) {
  const auto error = poisoned_lock_error();
  EXPECT_EQ(error.message.size(), 48u);
  EXPECT_EQ(app_error_display(error),
            "Something went wrong: internal lock was poisoned by an earlier failure");
}

}  // namespace
}  // namespace pavendor
