#pragma once

#include <QString>

#include "app/constants.h"
#include "media/probe.h"
#include "media/tool_runner.h"

namespace kestu {

class WidgetUpdates;

// "ffmpeg -hide_banner -encoders", standard error merged.
ToolRun ffmpeg_encoder_list(const QString& ffmpeg_path);

// Asks ffmpeg for its encoders and hardware accelerations and warns in the
// Status Log about missing NVIDIA, AMD and Intel encoders. Reports only.
void check_encoder_support(const QString& ffmpeg_path, Platform platform, WidgetUpdates& status,
                           const DebugFn& debug);
// The same with the encoder list already asked for.
void check_encoder_support(const ToolRun& encoders, const QString& ffmpeg_path, Platform platform,
                           WidgetUpdates& status, const DebugFn& debug);

// The AV1 encoder to offer, from the output of "ffmpeg -encoders": SVT-AV1
// is far faster than libaom at the same quality; libaom is the one every
// ffmpeg build with AV1 has.
QString av1_encoder_from_list(const QString& ffmpeg_encoders_output);

} // namespace kestu
