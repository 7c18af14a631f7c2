/*
 * Builds an application environment confined to one folder, with a vendor address on the port that
 * refused_port() gives.
 */
#include "support/app_environment.h"

#include "support/loopback_server.h"

namespace kestu::test {

AppEnvironment environment_in(const QString& folder)
{
    AppEnvironment env;
    env.base_dir = folder;
    env.start_dir = folder;
    env.vendor_base_url = QStringLiteral("http://127.0.0.1:%1").arg(refused_port());
    return env;
}

} // namespace kestu::test
