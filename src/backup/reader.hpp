#pragma once

#include <string_view>

#include "backup/format.hpp"
#include "error.hpp"

namespace pavendor::backup {

// Reads a backup document in one streaming pass: only one record at a time is ever held as a
// JSON value, so a large document costs little more than its records. Keys may come in any
// order and unknown keys are skipped at any depth; a known key given twice, a value of the wrong
// type, an integer written with a fraction or exponent or out of range, a byte-order mark and
// anything but white space after the document are refused. In `settings` the last of a repeated
// key wins. Errors are BadResponse describing the problem in the JSON reader's words.
Result<BackupFile> parse_backup(std::string_view text);

}  // namespace pavendor::backup
