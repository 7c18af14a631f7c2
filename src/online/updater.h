#pragma once

#include <QString>

#include "base/constants.h"
#include "base/dialogs.h"

namespace kestu {

// Starts the vendor's updater from the start folder and lets it run on its
// own; a missing updater or a failed start is told in an error box.
void run_updater(const QString& start_dir, Platform platform, Dialogs& dialogs);

} // namespace kestu
