#pragma once
// A sync as a command of its own, beside whatever else has the book open (the program's window, the terminal): the
// book is loaded afresh from its file and keeps its own history, so the sync's changes are undone as any other.
#include "core/carddav/Sync.h"

#include <QString>

namespace telvara::carddav {

// Loads the book at `bookPath` and keeps it in step with `server`. Never raises: a book that can't be read ends
// the sync with `failure` saying why, and nothing is changed on either side.
SyncSummary SyncBookFile(const QString& bookPath, CardServer& server, const SyncOptions& options = {});

} // namespace telvara::carddav
