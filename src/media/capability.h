#pragma once

#include <QString>

#include "app/constants.h"
#include "media/probe.h"

namespace kestu {

class WidgetUpdates;

// Asks ffmpeg for its encoders and hardware accelerations and warns in the
// Status Log about missing NVIDIA, AMD and Intel encoders. Reports only.
void check_encoder_support(const QString& ffmpeg_path, Platform platform, WidgetUpdates& status,
                           const DebugFn& debug);

} // namespace kestu
