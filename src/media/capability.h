#pragma once

#include <QString>

#include <mutex>

#include "base/constants.h"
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

// What this ffmpeg can encode with, asked of it once for the whole program:
// the AV1 choice and the start-up report share the answer.
class EncoderCapability {
public:
    explicit EncoderCapability(QString ffmpeg_path) : m_ffmpeg(std::move(ffmpeg_path)) {}

    // "ffmpeg -encoders"; any thread.
    const ToolRun& encoders();
    // The AV1 encoder offered: SVT-AV1 when this ffmpeg has it, else libaom.
    QString av1_encoder();
    // The hardware encoder report of start-up.
    void report(Platform platform, WidgetUpdates& status, const DebugFn& debug);

private:
    QString m_ffmpeg;
    std::once_flag m_once;
    ToolRun m_encoders;
};

// The AV1 encoder to offer, from the output of "ffmpeg -encoders": SVT-AV1
// is far faster than libaom at the same quality; libaom is the one every
// ffmpeg build with AV1 has.
QString av1_encoder_from_list(const QString& ffmpeg_encoders_output);

} // namespace kestu
