#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "base/settings.h"
#include "encode/ai_pipeline.h"
#include "encode/command_builder.h"
#include "media/media_types.h"

namespace kestu {

// What an attempt knows about its source before it decides anything. The
// facts are gathered by look_at_source, the only step with effects (probes,
// a folder listing); the decision itself is plan_attempt, a pure function.
struct SourceFacts {
    QString src_file;
    QString dest_base; // the item's destination; empty: beside the source
    bool exists = false;
    long long size = 0;
    // The summary probe's answer; nothing when it told nothing (or when the
    // source is missing and it never ran).
    std::optional<MediaSummary> summary;
    // ffprobe's whole document, taken only for an audio copy (the codecs the
    // copy would carry) and for AI upscaling (frame rate and size).
    QJsonObject full_probe;
    // The source's length: the summary's, or a probe of its own where the
    // clip range or the AI path needs one and the summary has none.
    std::optional<double> duration;
    // Names of the regular files beside the source: what its output name
    // may not collide with.
    QStringList folder_files;
    // The destination folder is the source's own folder.
    bool beside_sources = false;
    // Something exists at the output path already.
    bool output_exists = false;
    // The AI engine's executable when it is installed; asked only in AI mode.
    std::optional<QString> ai_engine;
};

// What the planner needs of the program around it.
struct PlanTools {
    QString ffmpeg_path;
    QString av1_encoder = QStringLiteral("libsvtav1"); // offered by refusals
};

enum class AttemptAction {
    Fail,         // the item fails this attempt (a retry may help)
    Refuse,       // nothing can come of it with these settings: no retry
    Skip,         // the skip rules match
    OutputExists, // done: the output is already there
    Encode,       // one ffmpeg run
    AiPipeline,   // frames, the AI engine, a final encode
};

// One attempt, decided: what to run, or why nothing runs, with every Status
// Log line the decision implies, in order.
struct AttemptPlan {
    AttemptAction action = AttemptAction::Fail;
    QString file; // the source's name, as every message shows it
    // Status Log lines, in order: the changes made to the options for this
    // source, the note about a changed output name, and for Fail, Refuse,
    // Skip and OutputExists the line that ends the attempt.
    QStringList lines;
    QStringList debug_lines;
    // Refused because AI upscaling was asked for without an installed engine.
    bool ai_engine_missing = false;
    long long source_size = 0;
    std::optional<MediaSummary> summary;
    std::optional<double> source_duration;
    std::optional<ClipRange> clip;
    // Where the output goes (OutputExists, Encode, AiPipeline).
    QString dest_folder;
    QString output_file;
    QString partial_file;
    // Encode: the ffmpeg argument list, writing partial_file.
    QStringList cmd;
    // AiPipeline: the steps.
    AiPlan ai;
};

// The decision of one attempt from the settings it read and what it found.
AttemptPlan plan_attempt(const EncodeSnapshot& snapshot, const SourceFacts& facts,
                         const PlanTools& tools);

// Where an output goes: the destination folder and the absolute output path,
// whose name differs from the plain rule when another video in the source's
// folder shares its stem.
struct OutputPlace {
    QString folder;
    QString file;
    bool name_changed = false;
};
OutputPlace output_place(const EncodeSnapshot& snapshot, const QString& src_file,
                         const QString& dest_base, const QStringList& folder_files,
                         bool beside_sources);

// The Status Log line that refuses AI upscaling without an engine; the same
// words serve the window and the command line.
QString ai_engine_missing_line();

// How look_at_source reaches the tools and the AI engine.
struct LookTools {
    QString ffprobe_path;
    std::function<void(const QString&)> debug;
    // The engine's executable when it is installed.
    std::function<std::optional<QString>(const QString& engine_name)> ai_engine;
};

// Gathers the facts for plan_attempt: the source's existence and size, its
// summary (from `summary`, which may have it ready; by default a probe),
// the probes only some settings need, the folder listing and whether the
// output exists. Nothing is written.
SourceFacts look_at_source(const LookTools& tools, const EncodeSnapshot& snapshot,
                           const QString& src_file, const QString& dest_base,
                           const std::function<std::optional<MediaSummary>()>& summary = {});

} // namespace kestu
