#pragma once

#include <string_view>

#include "db/sqlite.hpp"
#include "error.hpp"

namespace pavendor::db {

// Whether a vocabulary group has exactly this id. Callers trim the id first and hold the lock.
Result<bool> group_exists(Connection& conn, std::string_view id);

}  // namespace pavendor::db
