#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "encode/command_builder.h"
#include "encode/process_runner.h"
#include "media/media_types.h"

namespace kestu {

class EncodeSettings;
class MyApp;

// The settings an attempt reads once at its start.
struct AttemptSettings {
    QString encoder;
    QString preset;
    QString resolution;
    QString framerate;
    QString crf; // the quality setting as decimal text
    int delay = 0;
};
AttemptSettings attempt_settings(const EncodeSettings& settings);

// Where an attempt writes: the destination folder and the absolute output
// path, whose name differs from the plain rule when another video in the
// source's folder shares its stem.
struct OutputPlace {
    QString folder;
    QString file;
    bool name_changed = false;
};
OutputPlace output_place(const EncodeSettings& settings, const QString& src_file,
                         const QString& dest_base);

// The ffmpeg argument list of a plain (not AI) attempt; no audio when audio is
// nothing. Reads the live settings; while the clip is enabled its range is
// written back normalised.
QStringList encode_arguments(MyApp& app, const AttemptSettings& attempt, const QString& src_file,
                             const QString& output_file, const MediaSummary& summary,
                             const std::optional<AudioOutput>& audio);

// What an attempt would do with a source under the current settings, worked
// out with one probe and nothing written: no folder, no output, no totals.
struct EncodePreview {
    enum class Action { Encode, AiPipeline, Skip, OutputExists, Missing, ProbeFailed, Refused };
    Action action = Action::Encode;
    QString output_file; // empty for Missing, ProbeFailed, Skip and Refused
    QStringList cmd;     // for Encode only
    QString message;     // for Refused: the line the run would log
};
EncodePreview preview_encode(MyApp& app, const QString& src_file, const QString& dest_base);

// One attempt at one queue item, on the worker thread: the checks that can
// end it early, the output path, then the AI path or one ffmpeg run. Reads
// the live settings at the moment of use. Never lets an error escape.
EncodeResult encode_one_file(MyApp& app, const QString& src_file, const QString& dest_base);

} // namespace kestu
