#include "media.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_media_commands(Registry& registry) {
  registry.worker("media_register", [](Call& call) -> Result<Json> {
    auto& server = call.server();
    return Json(TRY(register_media(server, call.text("path"))));
  });
}

}  // namespace pavendor::commands
