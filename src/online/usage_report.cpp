#include "app/my_app.h"

namespace kestu {

void MyApp::send_startup_usage_report() {}

} // namespace kestu
