#include "commands/mod.hpp"

namespace pavendor::commands {

void register_backup_commands(Registry& registry) {
  (void)registry;
}

}  // namespace pavendor::commands
