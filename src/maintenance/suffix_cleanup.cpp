#include "app/my_app.h"

namespace kestu {

void MyApp::run_manual_cleanup() {}

} // namespace kestu
