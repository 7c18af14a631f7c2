#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "encode/command_builder.h"
#include "encode/encode_result.h"
#include "encode/tool_job.h"

namespace kestu {

// ------------------------------------------------------------------ rules

// What is wrong with a finished output, judged from its full probe; nothing
// when it holds a video stream with a duration above zero.
std::optional<QString> output_problem(const QJsonObject& full_probe);

// Seconds of the output's playing time, from the container or else its
// first video stream; nothing when the probe does not tell.
std::optional<double> probed_duration(const QJsonObject& full_probe);

// How long the output of a source of `source_duration` seconds should be
// when the clip range (if any) selects part of it.
double expected_output_duration(double source_duration, const std::optional<ClipRange>& clip);

// True when the clip range leaves nothing of a source that long.
bool clip_starts_past_end(const ClipRange& clip, double source_duration);

// True when an output is so much shorter than expected that part of the
// source was probably lost (a damaged or truncated file). Small gaps from
// frame and packet rounding do not count.
bool much_shorter(double expected, double actual);
// True when an output is so much longer than expected that something else
// stretches its timeline (chapters or tracks running past the picture).
bool much_longer(double expected, double actual);
// True when an output's length matches the expected one closely enough to
// stand for its source, so that the source may go.
bool length_matches(double expected, double actual);

// The line of an ffmpeg run that best says why it failed: the last line
// that reads as an error, passing over the generic lines ffmpeg ends with
// ("Conversion failed!") when something more telling precedes them, and
// without the memory addresses ffmpeg puts in its log prefixes. "" when
// there is none.
QString ffmpeg_error_line(const QStringList& lines);

// True for what the file system said that a retry cannot change: a name too
// long, no permission, no such folder, no space, a read-only file system.
bool is_lasting_failure(const QString& line);

// Seconds as the Status Log shows them: "12.50 s".
QString seconds_text(double seconds);

// ---------------------------------------------------------------- effects

// A completed ffmpeg run's output, still under its temporary name.
struct FinishRequest {
    QString partial_file;
    QString output_file; // the final path
    QString file;        // the source's name, for the messages
    // The message that starts the failure lines ("❌ Error during encoding: x.mp4").
    QString failure_start;
    // ffmpeg's own error line, if it printed one while ending with status 0
    // (it does so on a full disk): added to a failure's reason.
    QString ffmpeg_said;
    std::optional<double> source_duration;
    std::optional<ClipRange> clip;
    // The clip's length, where subtitle cues are ended before the output is
    // judged (a cue's own length is not cut by the range); none: left alone.
    std::optional<double> subtitles_end = std::nullopt;
};

// Proves the partial output plays (a video stream, a duration, a first
// frame that decodes) and moves it to the final path without replacing
// anything there. On failure the Status Log says why and the partial file
// is gone. A playable output much shorter than expected gets a warning
// line and still counts as done. The result carries the probe, so that
// History need not probe the file again.
EncodeResult finish_output(const EncodeEnv& env, const FinishRequest& request);

// Decodes the video and audio of a finished output to their end; "" when it decodes
// cleanly, else what went wrong. A force stop ends it (and says so).
QString full_decode_problem(const EncodeEnv& env, const QString& output_file);

} // namespace kestu
