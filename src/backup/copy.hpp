#pragma once

#include <filesystem>

#include "error.hpp"
#include "sqlite.hpp"

// A copy of the open account database in a file of the learner's choice, without the AI key.
// The caller holds the user database lock, so the copy is one state of the database.
namespace pavendor::backup {

// Copies the database of `source` to `target` (a path `check_save_path` accepted) through the
// engine's online backup, 100 pages a step, then deletes the AI key from the copy, compacts it
// and leaves it in rollback-journal mode, so the copy is one file with no `-wal` or `-shm`
// beside it. The sign-in token and every other setting stay.
//
// The copy is built in a file of its own beside the target (`<stem>.<random>.tmp-pavendor`,
// opened as a plain file name, never as a URI), flushed, and renamed over the target when
// complete; any failure removes it and leaves the target as it was. A busy or locked source
// fails at once with a Database error instead of waiting. The path check has refused the open
// database's own files as targets.
Status copy_database(db::Connection& source, const std::filesystem::path& target);

}  // namespace pavendor::backup
