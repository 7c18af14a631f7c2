#include "app/my_app.h"

namespace kestu {

QString MyApp::get_latest_version()
{
    // Not wired yet: behave as an unreachable server.
    m_offline = true;
    debug(QStringLiteral("🌐 Offline mode enabled: version check not available"));
    return QStringLiteral("Unavailable (offline)");
}

} // namespace kestu
