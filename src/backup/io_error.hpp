#pragma once

#include <system_error>

#include "commands/save_file.hpp"
#include "error.hpp"

namespace pavendor::backup {

// An input or output failure of a backup file, in the words a learner is shown.
inline AppError io_error(std::error_code error) {
  return {ErrorKind::Io, commands::io_error_message(error)};
}

}  // namespace pavendor::backup
