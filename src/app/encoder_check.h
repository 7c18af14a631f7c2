#pragma once

#include <QString>
#include <QStringList>

namespace kestu {

// Whether an encoder runs on a graphics card (or other hardware) and may be
// listed by ffmpeg while this machine cannot use it.
bool is_hardware_encoder(const QString& encoder);

// The arguments of a trial encode: one small black frame through the
// encoder, written nowhere.
QStringList encoder_trial_args(const QString& encoder);

// Why the encoder cannot be used here, or "" when it can: missing from this
// ffmpeg's encoder list, or its trial encode failed (with the tool's own
// last words). Runs ffmpeg; call it off the UI thread.
QString encoder_unavailable_reason(const QString& ffmpeg_path, const QString& encoder,
                                   const QString& ffmpeg_encoders_output);

// The tool's last line that says something, from its merged output.
QString last_meaningful_line(const QString& output);

} // namespace kestu
