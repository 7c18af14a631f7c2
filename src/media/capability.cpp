#include "media/capability.h"

#include "app/my_app.h"

namespace kestu {

void check_encoder_support(const QString&, Platform, WidgetUpdates&, const DebugFn&) {}

void MyApp::check_encoder_support()
{
    kestu::check_encoder_support(ffmpeg_path(), platform(), updates(),
                                 [this](const QString& line) { debug(line); });
}

} // namespace kestu
