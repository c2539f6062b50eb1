#pragma once

#include <cstdint>

namespace pavendor::db {

// A day in the milliseconds that the stores keep their times in.
inline constexpr std::int64_t kDayMs = 86'400'000;

}  // namespace pavendor::db
