#include "app/my_app.h"

namespace kestu {

void MyApp::start_queue_thread() {}
void MyApp::toggle_pause() {}
void MyApp::soft_stop() {}
void MyApp::force_stop() {}

} // namespace kestu
