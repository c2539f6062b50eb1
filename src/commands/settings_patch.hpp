#pragma once

#include "db/settings.hpp"
#include "error.hpp"

namespace pavendor::commands {

// Decodes the `patch` argument of `settings_update`. A value that is not an object, or a field
// of the wrong kind, throws DecodeError with the decoder's message (Call::record turns it into
// the plain-text rejection). Unknown keys are ignored; null leaves a field unchanged, except
// for the clearable fields (AI key and learner profile), where it clears the setting.
db::SettingsPatch decode_settings_patch(const Json& value);

}  // namespace pavendor::commands
