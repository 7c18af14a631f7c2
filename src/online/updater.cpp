#include "app/my_app.h"

namespace kestu {

void MyApp::run_updater() {}

} // namespace kestu
