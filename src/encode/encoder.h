#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "base/settings.h"
#include "encode/attempt_planner.h"
#include "encode/encode_result.h"
#include "encode/tool_job.h"

namespace kestu {

// A plain encode's ffmpeg run, ready to start.
struct EncodeJob {
    QStringList cmd;     // the tool's path first, the path it writes last
    QString output_file; // absolute; the final path
    QString src_file;
    QString file; // the source's base name, used in every message
    // What the tool writes (the last argument), moved to output_file once it
    // has proved complete; see partial_output_path.
    QString partial_file;
    std::optional<ClipRange> clip; // the range the command selects, if any
    // The source's length from its summary; when absent it is probed while
    // the tool starts.
    std::optional<double> known_duration = std::nullopt;
    // See FinishRequest::subtitles_end.
    std::optional<double> subtitles_end = std::nullopt;
};

// Runs the job: shows the file's progress, suspends the tool while paused,
// kills it on force stop. The tool writes to the partial file, which becomes
// the output only once it has proved playable (finish_output); an attempt
// that fails in any way removes it, so the output path only ever holds a
// complete file.
EncodeResult run_encode_job(const EncodeEnv& env, const EncodeJob& job);

// The item an attempt is for, and how it gets the source's details.
struct AttemptItem {
    QString src_file;
    QString dest_base;
    // The details, perhaps probed ahead; by default a probe made now.
    std::function<DetailsProbe()> details;
    // The batch's sources, whose paths and outputs the output may not meet.
    std::shared_ptr<const BatchOutputs> batch;
    // The output decided ahead for the batch, if any.
    std::optional<QString> planned_output = std::nullopt;
};

// What an attempt needs besides its environment: the planner's tools, the
// AI engine lookup and the AV1 encoder a refusal offers.
struct AttemptTools {
    PlanTools plan;
    std::function<std::optional<QString>(const QString& engine_name)> ai_engine;
    std::function<QString()> av1_encoder;
};

// One attempt at one queue item, on the worker thread: waits out a pause and
// the per-file delay, looks at the source, plans the attempt and carries the
// plan out. Reads nothing but the snapshot taken at its start. Never lets an
// error escape.
EncodeResult encode_one_file(const EncodeEnv& env, const AttemptTools& tools,
                             const EncodeSnapshot& snapshot, const AttemptItem& item);

// What an attempt would do with a source, with the same look and the same
// plan as the real one, and nothing written: no folder, no output, no totals.
AttemptPlan preview_attempt(const LookTools& look, const PlanTools& tools,
                            const EncodeSnapshot& snapshot, const QString& src_file,
                            const QString& dest_base,
                            std::shared_ptr<const BatchOutputs> batch = {},
                            const std::optional<QString>& planned_output = std::nullopt);

} // namespace kestu
