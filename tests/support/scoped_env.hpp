#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace pavendor::testing {

// Sets (or, with none, removes) an environment variable for one scope and restores it after.
// Only between commands: the environment must not change while a command reads it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) m_saved = old;
    apply(value);
  }
  ~ScopedEnv() { apply(m_saved); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

  std::string m_name;
  std::optional<std::string> m_saved;
};

}  // namespace pavendor::testing
