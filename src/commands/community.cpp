#include "services/community.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_community_commands(Registry& registry) {
  registry.blocking("community_contribute", "community contribution",
                    [](Call& call) -> Result<Json> {
                      auto& state = call.state();
                      return services::community::contribution_result_json(
                          TRY(services::community::contribute_senses(state)));
                    });
}

}  // namespace pavendor::commands
