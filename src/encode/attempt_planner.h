#pragma once

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "base/file_names.h"
#include "base/settings.h"
#include "encode/ai_pipeline.h"
#include "encode/command_builder.h"
#include "encode/crf_search.h"
#include "encode/output_names.h"
#include "encode/quality.h"
#include "encode/subtitle_cut.h"
#include "media/media_types.h"
#include "media/probe.h"
#include "media/source_details.h"

namespace kestu {

// Another source of the same batch (the queue, or a command line's whole
// batch before it is split): no output may meet its path or its output.
struct OutputPeer {
    QString src_file;
    QString dest_base;
};

// The batch's sources and the outputs they would get by the names alone,
// indexed once for all the batch's attempts under one snapshot.
struct BatchOutputs {
    QSet<QString> sources; // case-folded paths
    // Case-folded plain output path to the folders of the sources landing on it.
    QHash<QString, QStringList> folders_by_output;
};
std::shared_ptr<const BatchOutputs> index_batch_outputs(const EncodeSnapshot& snapshot,
                                                        const std::vector<OutputPeer>& peers);

// What an attempt knows about its source before it decides anything. The
// facts are gathered by look_at_source, the only step with effects (probes, a
// folder listing, the encoder list); the decision itself is plan_attempt, a
// pure function of them and the settings.
struct SourceFacts {
    QString src_file;
    QString dest_base; // the item's destination; empty: beside the source
    bool exists = false;
    long long size = 0;
    // The probe's answer: the details, or why there are none.
    std::optional<SourceDetails> details;
    QString probe_failure;
    bool probe_failure_final = false; // ffprobe read the file and refused it
    // The source's length: the container's, or a probe of its own where the
    // clip range or the AI path needs one and the container tells none.
    std::optional<double> duration;
    // What the container guessed when it can only guess its length (an
    // elementary stream): `duration` is then the length measured by reading
    // the file, or nothing when it could not be.
    std::optional<double> guessed_duration;
    // Names of the regular files beside the source: what its output name
    // may not collide with, and its subtitle files.
    QStringList folder_files;
    // The destination folder is the source's own folder.
    bool beside_sources = false;
    std::shared_ptr<const BatchOutputs> batch; // none: the source stands alone
    // Something exists at the output path already.
    bool output_exists = false;
    // The AI engine's executable when it is installed; asked only in AI mode.
    std::optional<QString> ai_engine;
    // Processors this process may run on when fewer than the machine has (a
    // scheduler's allocation); 0 when it may run on all of them.
    int cpu_limit = 0;
    // The key frames at or before the times key_frame_questions asks of the
    // samples' windows (in the encoded length's time); asked only when
    // samples may be taken.
    std::vector<std::optional<double>> sample_key_frames;
    // The output decided ahead for the whole batch (a manifest's): used as
    // it is, no name looked for.
    std::optional<QString> planned_output;
    // The AV1 encoder a refusal offers; asked only when the options are
    // refused (it takes a run of ffmpeg). "": SVT-AV1.
    QString av1_encoder;
};

// What the planner needs of the program around it, as plain values: the
// planner itself starts nothing and reads nothing.
struct PlanTools {
    QString ffmpeg_path;
    // This process's tag, in the names of the files it writes while it works.
    QString process_tag = kestu::process_tag();
};

enum class AttemptAction {
    Fail,       // the item fails this attempt (a retry may help)
    Refuse,     // nothing can come of it with these settings: no retry
    Skip,       // the skip rules match, the output is there already, ...
    Encode,     // one ffmpeg run
    AiPipeline, // frames, the AI engine, a final encode
};

// Why an attempt is skipped.
inline const QString SKIPPED_BY_RULES = QStringLiteral("skip rules");
inline const QString SKIPPED_OUTPUT_EXISTS = QStringLiteral("output exists");
inline const QString SKIPPED_OWN_OUTPUT = QStringLiteral("its own output");
inline const QString SKIPPED_CLAIMED = QStringLiteral("claimed by another process");

// One attempt, decided: what to run, or why nothing runs, with every Status
// Log line the decision implies, in order.
struct AttemptPlan {
    AttemptAction action = AttemptAction::Fail;
    QString skip_reason; // for Skip
    QString file;        // the source's name, as every message shows it
    // The planner's stage that ended the attempt (Fail, Refuse, Skip); "" for
    // an attempt that runs.
    QString ended_at;
    // Status Log lines, in order: the changes made to the options for this
    // source, the note about a changed output name, and for Fail, Refuse and
    // Skip the line that ends the attempt.
    QStringList lines;
    QStringList debug_lines;
    // Refused because AI upscaling was asked for without an installed engine.
    bool ai_engine_missing = false;
    long long source_size = 0;
    std::optional<MediaSummary> summary;
    std::optional<SourceDetails> details;
    std::optional<double> source_duration;
    std::optional<ClipRange> clip;
    // The clip's length when the output keeps subtitles: their cues are
    // ended there once it is written (the range cuts where cues start, not
    // how long they show).
    std::optional<double> subtitles_end;
    // Where the output goes (Encode, AiPipeline; Skip when the output exists).
    QString dest_folder;
    QString output_file;
    QString partial_file;
    // Encode: the ffmpeg argument list, writing partial_file.
    QStringList cmd;
    // Where its CRF value stands in cmd (-1: nowhere), for the CRF a
    // quality target finds.
    int crf_index = -1;
    // Encode: the samples taken before the full encode (a quality target,
    // the size check); none when neither is asked for.
    std::optional<SamplePlan> samples;
    // How the output is measured against the source once it is in place;
    // none when no measurement is asked for.
    std::optional<QualityRecipe> receipt;
    // AiPipeline: the steps.
    AiPlan ai;
    // Encode, AiPipeline: the subtitle files embedded, each read from a copy
    // cut at the picture's end, which the attempt makes before its tool runs.
    std::vector<SubtitleCut> subtitle_cuts;
};

// The share of a source's size an output stands for: all of it, or the
// clip range's part of its length.
long long source_share(long long size, std::optional<double> duration,
                       const std::optional<ClipRange>& clip);

// The decision of one attempt from the settings it read and what it found,
// made in stages: the source, what can work, the AI engine, the skip rules,
// the clip range, the suffixes, the output's place, the streams (subtitles,
// audio, video, chapters), the command (or the AI pipeline), the samples and
// the receipt. Any stage may end the attempt with its verdict and line.
AttemptPlan plan_attempt(const EncodeSnapshot& snapshot, const SourceFacts& facts,
                         const PlanTools& tools);

// Where an output goes: the destination folder and the absolute output path.
// Its name differs from the plain rule when another video in the source's
// folder shares its stem, when sources of other folders of the batch would
// land on the same output (their folders then start the names), and when it
// would be another source of the batch (the whole source name then stays).
struct OutputPlace {
    QString folder;
    QString file;
    bool name_changed = false;
    bool kept_apart_in_batch = false; // changed for another source of the batch
    bool own_output = false;          // the output would be the source itself
    QString replaces;                 // the source of the batch it would still replace
};
OutputPlace output_place(const EncodeSnapshot& snapshot, const QString& src_file,
                         const QString& dest_base, const QStringList& folder_files,
                         bool beside_sources, const BatchOutputs* batch = nullptr);
// The same with the name within the folder already chosen.
OutputPlace output_place(const EncodeSnapshot& snapshot, const QString& src_file,
                         const QString& dest_base, const OutputName& name,
                         const BatchOutputs* batch = nullptr);
// The naming options of the snapshot, for outputs beside their sources or not.
OutputNameOptions output_name_options(const EncodeSnapshot& snapshot, bool beside_sources);

// The Status Log line that refuses AI upscaling without an engine; the same
// words serve the window and the command line.
QString ai_engine_missing_line();

// How look_at_source reaches the tools and the AI engine.
struct LookTools {
    QString ffprobe_path;
    std::function<void(const QString&)> debug;
    // The engine's executable when it is installed.
    std::function<std::optional<QString>(const QString& engine_name)> ai_engine;
    // The AV1 encoder this ffmpeg has (a refusal's advice); SVT-AV1 when not set.
    std::function<QString()> av1_encoder;
};

// Gathers the facts for plan_attempt: the source's existence and size, its
// details (from `details`, which may have them ready; by default a probe),
// the folder listing and whether the output exists. Nothing is written.
SourceFacts look_at_source(const LookTools& tools, const EncodeSnapshot& snapshot,
                           const QString& src_file, const QString& dest_base,
                           std::shared_ptr<const BatchOutputs> batch = {},
                           const std::function<DetailsProbe()>& details = {},
                           const std::optional<QString>& planned_output = std::nullopt);

} // namespace kestu
