#include "app/my_app.h"

namespace kestu {

bool MyApp::ai_engine_installed(const QString&) const
{
    return false;
}

bool MyApp::ensure_ai_engine(const QString&)
{
    return false;
}

void MyApp::download_ai_engine() {}

} // namespace kestu
