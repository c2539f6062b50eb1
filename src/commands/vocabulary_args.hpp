#pragma once

#include "db/vocabulary_input.hpp"
#include "db/vocabulary_list.hpp"
#include "error.hpp"

namespace pavendor::commands {

// The `input` argument of `vocabulary_save`. Throws DecodeError (the decoder's message) for a
// value that is not an object, a missing `word`, a field of the wrong type, an unknown status,
// verb forms without one of their three keys or a sense without a definition. Unknown keys are
// ignored; null is the same as absent, except for `noGroup`, which must be a boolean if given.
db::VocabularyInput decode_vocabulary_input(const Json& value);

// The `patch` argument of `vocabulary_update`: every key optional, null the same as absent.
db::VocabularyPatch decode_vocabulary_patch(const Json& value);

// The `filter` argument of `vocabulary_page` and `vocabulary_list`: every key optional, null the
// same as absent, unknown keys ignored; an unknown `sort` or `status` is refused.
db::VocabularyFilter decode_vocabulary_filter(const Json& value);

}  // namespace pavendor::commands
