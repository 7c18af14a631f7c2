#pragma once

#include <QString>

#include "app/my_app.h"

namespace kestu::test {

// The application run from this folder (the tools and files a test puts
// there), started from it too. Nothing outside the machine is contacted: the
// vendor's address is a closed loopback port.
AppEnvironment environment_in(const QString& folder);

} // namespace kestu::test
