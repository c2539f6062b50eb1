#include "commands/mod.hpp"
#include "services/google_auth.hpp"

namespace pavendor::commands {

void register_google_commands(Registry& registry) {
  registry.blocking("auth_google", "Google sign in", [](Call& call) -> Result<Json> {
    call.state();  // the shell's rejection when set-up has not registered it
    return services::auth::announce_account_change(call.app(), [&]() -> Result<Json> {
      return services::auth::user_to_json(TRY(services::auth::google_sign_in(call.app())));
    });
  });
}

}  // namespace pavendor::commands
