#include "encode/encoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "base/file_names.h"
#include "base/widget_updates.h"
#include "encode/ai_pipeline.h"
#include "encode/crf_search.h"
#include "encode/output_check.h"
#include "encode/quality.h"
#include "encode/trash.h"
#include "media/probe.h"
#include "report/history.h"

namespace kestu {

namespace {
LookTools look_tools(const EncodeEnv& env, const AttemptTools& tools)
{
    return {env.tools.ffprobe_path, env.debug, tools.ai_engine, tools.av1_encoder};
}

// The source's length for the file's percent. The summary's serves when it
// has one (it is the same question to ffprobe). Otherwise the duration
// probe runs while the tool starts up, which hides most of its cost on
// short files. Its Debug Log lines are held and written before any line of
// the tool, which waits in its pipe until then.
class DurationProbe {
public:
    DurationProbe(const EncodeEnv& env, const EncodeJob& job) : m_env(env)
    {
        if (job.known_duration) {
            m_answer = std::async(std::launch::deferred, [&job] { return job.known_duration; });
            return;
        }
        m_answer = std::async(std::launch::async, [this, &job] {
            const MediaProbe probe(m_env.tools.ffprobe_path,
                                   [this](const QString& line) { m_lines << line; });
            return probe.get_video_duration(job.src_file);
        });
    }
    DurationProbe(const DurationProbe&) = delete;
    DurationProbe& operator=(const DurationProbe&) = delete;

    // The answer, once; the probe's lines go to the Debug Log first.
    std::optional<double> take()
    {
        const std::optional<double> value = m_answer.get();
        for (const QString& line : std::as_const(m_lines))
            m_env.debug(line);
        return value;
    }

private:
    const EncodeEnv& m_env;
    QStringList m_lines; // declared before the answer, which may still write it
    std::future<std::optional<double>> m_answer;
};

// What the tool did, and how long the media it read is.
struct EncodeRun {
    ToolJobOutcome outcome;
    std::optional<double> duration;
};

// Starts the tool, shows the file's progress while it runs and waits for
// it; throws when it cannot start. `started` tells whether it did.
EncodeRun run_tool(const EncodeEnv& env, const EncodeJob& job, bool& started)
{
    DurationProbe duration_probe(env, job);
    ToolJob tool(env, {QStringLiteral("💥 Force stop! Killing ffmpeg."), true});
    QString error;
    const bool tool_started = tool.start(job.cmd, &error);
    EncodeRun run;
    run.duration = duration_probe.take();
    if (!tool_started)
        throw std::runtime_error(error.toStdString());
    started = true;
    begin_file_progress(env, job.file, encoded_length(run.duration, job.clip));
    tool.set_duration(run.duration);
    run.outcome = tool.run();
    return run;
}

EncodeResult failed_with(const QStringList& last_lines)
{
    EncodeResult result = EncodeResult::failed();
    result.tool_output = last_lines;
    return result;
}

// The tool's end turned into the attempt's result: what it wrote becomes
// the output only once it has proved complete.
EncodeResult judge_encode(const EncodeEnv& env, const EncodeJob& job, const EncodeRun& run)
{
    const QString written = job.partial_file.isEmpty() ? job.output_file : job.partial_file;
    const QString failure_start = QStringLiteral("❌ Error during encoding: %1").arg(job.file);
    const ToolJobOutcome& outcome = run.outcome;
    if (outcome.killed) {
        remove_partial_output(env, written);
        return failed_with(outcome.last_lines);
    }
    if (outcome.exit_code != 0) {
        QString reason = ffmpeg_error_line(outcome.last_lines);
        if (reason.isEmpty())
            reason =
                outcome.exit_code < 0
                    ? QStringLiteral("ffmpeg was killed or crashed")
                    : QStringLiteral("ffmpeg ended with exit status %1").arg(outcome.exit_code);
        env.log(QStringLiteral("%1 – %2").arg(failure_start, reason));
        remove_partial_output(env, written);
        EncodeResult result = failed_with(outcome.last_lines);
        result.no_retry = is_lasting_failure(reason);
        return result;
    }
    if (!QFileInfo::exists(written)) {
        env.log(QStringLiteral("%1 – ffmpeg wrote no output file").arg(failure_start));
        return failed_with(outcome.last_lines);
    }
    if (job.partial_file.isEmpty())
        return EncodeResult::done(job.output_file);
    EncodeResult result = finish_output(env, {job.partial_file, job.output_file, job.file,
                                              failure_start, ffmpeg_error_line(outcome.last_lines),
                                              run.duration, job.clip, job.subtitles_end});
    if (!result.success)
        result.tool_output = outcome.last_lines;
    return result;
}
} // namespace

EncodeResult run_encode_job(const EncodeEnv& env, const EncodeJob& job)
{
    WidgetUpdates& updates = env.updates;
    bool started = false;
    EncodeRun run;
    try {
        updates.set_current_file(QStringLiteral("Now encoding: %1").arg(job.file));
        updates.set_file_progress(0);
        env.log(QStringLiteral("🎬 Now encoding: %1").arg(job.file));
        run = run_tool(env, job, started);
        EncodeResult result = judge_encode(env, job, run);
        if (result.success) {
            updates.set_file_progress(100);
            updates.set_file_progress_text(QStringLiteral("100.0%"));
        }
        return result;
    } catch (const std::exception& error) {
        env.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        if (started)
            remove_partial_output(env,
                                  job.partial_file.isEmpty() ? job.output_file : job.partial_file);
        return failed_with(run.outcome.last_lines);
    }
}

AttemptPlan preview_attempt(const LookTools& look, const PlanTools& tools,
                            const EncodeSnapshot& snapshot, const QString& src_file,
                            const QString& dest_base, std::shared_ptr<const BatchOutputs> batch,
                            const std::optional<QString>& planned_output)
{
    return plan_attempt(
        snapshot,
        look_at_source(look, snapshot, src_file, dest_base, std::move(batch), {}, planned_output),
        tools);
}

namespace {
const QString SKIPPED_NOT_SMALLER = QStringLiteral("output not smaller");

// One attempt once its plan is made: what every step of it reads.
struct Attempt {
    const EncodeEnv& env;
    const EncodeSnapshot& snapshot;
    const AttemptPlan& plan;
    const AttemptItem& item;
    // What the source was as the attempt began: only that file may go to
    // the trash after its encode.
    const std::optional<FileIdentity>& source_identity;
};

// "+12.3%"
QString growth_text(long long from, long long to)
{
    if (from <= 0)
        return QStringLiteral("+100%");
    return QStringLiteral("+%1%").arg(QString::number(
        static_cast<double>(to - from) / static_cast<double>(from) * 100.0, 'f', 1));
}

// ---- after success: small steps, in order, each of which may end the list

// What a step after success did: the list goes on, or the result stands as
// it is now.
enum class StepEnd { Next, Stop };
using AfterSuccessStep = StepEnd (*)(const Attempt&, EncodeResult&);

// The output's size against the share of the source it stands for; an
// output that is not smaller goes again when the settings keep the source.
StepEnd weigh_output(const Attempt& at, EncodeResult& result)
{
    const AttemptPlan& plan = at.plan;
    const long long share = source_share(plan.source_size, plan.source_duration, plan.clip);
    result.source_share = share;
    const long long output_size = QFileInfo(*result.output_path).size();
    if (output_size > share)
        at.env.log(QStringLiteral("⚠️ %1: the output is larger than the source (%2)")
                       .arg(plan.file, growth_text(share, output_size)));
    if (output_size < share || at.snapshot.if_output_not_smaller != IfNotSmaller::KeepSource)
        return StepEnd::Next;
    QFile::remove(*result.output_path);
    at.env.log(QStringLiteral("⏭ %1: the output is not smaller than the source; it was removed "
                              "and the source kept.")
                   .arg(plan.file));
    at.env.updates.append_history(QStringLiteral("%1: ⏭ Skipped – output not smaller (%2)\n")
                                      .arg(plan.file, format_size(plan.source_size)));
    result = EncodeResult::skipped();
    result.skip_reason = SKIPPED_NOT_SMALLER;
    return StepEnd::Stop;
}

// The output measured against its source on a few stretches, before the
// source may go. A receipt that cannot be had is said and changes nothing.
StepEnd measure_receipt(const Attempt& at, EncodeResult& result)
{
    const AttemptPlan& plan = at.plan;
    if (!plan.receipt)
        return StepEnd::Next;
    std::optional<double> length = probed_duration(result.output_probe);
    if (!length)
        length = encoded_length(plan.source_duration, plan.clip);
    QualityFigures& quality = result.quality;
    if (!length || !(*length > 0.0)) {
        quality.not_measured = QStringLiteral("the output's length is unknown");
        return StepEnd::Next;
    }
    at.env.updates.set_current_file(QStringLiteral("Measuring quality: %1").arg(plan.file));
    // The stretches where the output's key frames are, so that reaching
    // each costs no pictures decoded only to be dropped.
    std::vector<SampleWindow> windows = receipt_windows(*length);
    const double rate = rate_of(plan.receipt->frame_rate);
    windows = on_key_frames(windows, *length,
                            key_frames_before(*result.output_path,
                                              key_frame_questions(windows, *length, rate),
                                              std::chrono::seconds(10)),
                            rate);
    const MeasureOutcome measured = measure_quality(
        at.env, quality_comparison({*result.output_path, 0.0, windows},
                                   {at.item.src_file, plan.clip ? plan.clip->start : 0.0, windows},
                                   *plan.receipt));
    if (!measured.reading) {
        quality.not_measured = measured.problem;
        if (!measured.killed)
            at.env.log(QStringLiteral("⚠️ %1: its quality could not be measured: %2")
                           .arg(plan.file, measured.problem));
        return StepEnd::Next;
    }
    quality.receipt = QualityReceipt{measured.reading->ssim, measured.reading->psnr,
                                     static_cast<int>(windows.size()), windows.front().length};
    return StepEnd::Next;
}

// Before a source or its folder may go, the output must decode to its end
// and last as long as it should.
StepEnd check_output_fully(const Attempt& at, EncodeResult& result)
{
    if (!at.snapshot.delete_input_file && !at.snapshot.delete_original)
        return StepEnd::Stop;
    const AttemptPlan& plan = at.plan;
    const std::optional<double> actual = probed_duration(result.output_probe);
    const std::optional<double> expected =
        plan.source_duration
            ? std::optional(expected_output_duration(*plan.source_duration, plan.clip))
            : std::nullopt;
    QString problem = full_decode_problem(at.env, *result.output_path);
    if (problem.isEmpty() && !(expected && actual && length_matches(*expected, *actual)))
        problem = QStringLiteral("its length cannot be shown to match the source's");
    if (!problem.isEmpty()) {
        at.env.log(
            QStringLiteral("⚠️ %1: the source was kept: the output did not pass the full "
                           "check (%2).")
                .arg(plan.file, problem));
        return StepEnd::Stop;
    }
    result.verified = true;
    return StepEnd::Next;
}

// The source goes, when asked for, and only to the trash, never for good.
StepEnd trash_source(const Attempt& at, EncodeResult& result)
{
    if (!at.snapshot.delete_input_file || !result.verified)
        return StepEnd::Stop;
    at.env.log(
        source_trash_line(at.plan.file, move_to_trash(at.item.src_file, at.source_identity)));
    return StepEnd::Next;
}

// What happens once an output is in place, in this order.
constexpr AfterSuccessStep AFTER_SUCCESS[] = {weigh_output, measure_receipt, check_output_fully,
                                              trash_source};

EncodeResult after_success(const Attempt& at, EncodeResult result)
{
    for (const AfterSuccessStep step : AFTER_SUCCESS) {
        if (step(at, result) == StepEnd::Stop)
            break;
    }
    return result;
}

// ---- the attempt

// History reuses the source's summary rather than probing it again.
EncodeResult with_summary(const AttemptPlan& plan, EncodeResult result)
{
    if (result.success && result.output_path) {
        result.source_summary = plan.summary;
        result.source_details = plan.details;
    }
    result.source_size = plan.source_size;
    if (result.source_share == 0)
        result.source_share = plan.source_size;
    return result;
}

// Makes the folder and those above it; "" or what the system said. The
// folders it makes are added to `made`, the deepest last.
QString make_folder(const QString& folder, QStringList& made)
{
    QStringList missing;
    for (QFileInfo at(folder); !at.exists() && !at.isRoot(); at = QFileInfo(at.absolutePath())) {
        missing.prepend(at.absoluteFilePath());
        if (at.absolutePath() == at.absoluteFilePath())
            break;
    }
    made += missing;
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (!error || QFileInfo(folder).isDir())
        return {};
    return QString::fromLocal8Bit(error.message());
}

// Waits out a pause and the per-file delay; false when a force stop came
// first.
bool wait_to_start(const EncodeEnv& env, const EncodeSnapshot& snapshot, const AttemptItem& item)
{
    const RunControl& run = env.run;
    if (run.force_stopping) {
        env.log(QStringLiteral("❌ Force stop triggered."));
        return false;
    }
    run.wait_while_paused();
    env.log(QStringLiteral("🕐 Waiting %1 seconds before encoding %2...")
                .arg(snapshot.delay)
                .arg(QFileInfo(item.src_file).fileName()));
    run.wait_for(std::chrono::seconds(snapshot.delay));
    if (run.force_stopping) {
        env.log(QStringLiteral("❌ Force stop triggered."));
        return false;
    }
    return true;
}

// The source looked at and the attempt decided; the decision's lines said.
AttemptPlan plan_now(const EncodeEnv& env, const AttemptTools& tools,
                     const EncodeSnapshot& snapshot, const AttemptItem& item)
{
    AttemptPlan plan =
        plan_attempt(snapshot,
                     look_at_source(look_tools(env, tools), snapshot, item.src_file, item.dest_base,
                                    item.batch, item.details, item.planned_output),
                     tools.plan);
    for (const QString& line : plan.lines)
        env.log(line);
    for (const QString& line : plan.debug_lines)
        env.debug(line);
    return plan;
}

// The result of a plan that runs nothing: a failure, a refusal or a skip.
std::optional<EncodeResult> ended_by_plan(const Attempt& at)
{
    const AttemptPlan& plan = at.plan;
    switch (plan.action) {
    case AttemptAction::Fail:
        return with_summary(plan, EncodeResult::failed());
    case AttemptAction::Refuse: {
        EncodeResult refused = with_summary(plan, EncodeResult::refused());
        refused.ai_engine_missing = plan.ai_engine_missing;
        return refused;
    }
    case AttemptAction::Skip: {
        at.env.updates.append_history(
            plan.skip_reason == SKIPPED_BY_RULES
                ? QStringLiteral("%1: ⏭ Skipped (%2)\n")
                      .arg(plan.file, format_size(plan.source_size))
                : QStringLiteral("%1: ⏭ Skipped – %2 (%3)\n")
                      .arg(plan.file, plan.skip_reason, format_size(plan.source_size)));
        EncodeResult skipped = with_summary(plan, EncodeResult::skipped());
        skipped.skip_reason = plan.skip_reason;
        return skipped;
    }
    case AttemptAction::Encode:
    case AttemptAction::AiPipeline:
        break;
    }
    return std::nullopt;
}

EncodeResult skipped_because(const AttemptPlan& plan, const QString& reason)
{
    EncodeResult skipped = with_summary(plan, EncodeResult::skipped());
    skipped.skip_reason = reason;
    return skipped;
}

// The output's place made ready, or why the attempt ends there. The claim
// is held for as long as this lives.
struct OutputPlaceReady {
    std::unique_ptr<OutputClaim> claim;
    std::optional<EncodeResult> ended;
};

// No other process (another window, a cluster task) works on this output
// while the claim is held.
OutputPlaceReady claim_output(const Attempt& at)
{
    const AttemptPlan& plan = at.plan;
    OutputClaim::Attempt claim = OutputClaim::take(plan.output_file, at.env.holder, at.env.lease);
    switch (claim.outcome) {
    case OutputClaim::Outcome::HeldByOther:
        at.env.log(QStringLiteral("⏭ Skipping %1 – %2 is encoding it").arg(plan.file, claim.other));
        return {nullptr, skipped_because(plan, SKIPPED_CLAIMED)};
    case OutputClaim::Outcome::Failed:
        at.env.log(QStringLiteral("❌ %1: its output cannot be claimed in %2: %3")
                       .arg(plan.file, plan.dest_folder, claim.error));
        return {nullptr, with_summary(plan, EncodeResult::refused())};
    case OutputClaim::Outcome::TakenOver:
        at.env.log(claim.holder_ended
                       ? QStringLiteral("⚠️ %1: taking over its output from %2, which is no "
                                        "longer running")
                             .arg(plan.file, claim.other)
                       : QStringLiteral("⚠️ %1: taking over its output from %2, silent for "
                                        "longer than the claim's lease")
                             .arg(plan.file, claim.other));
        break;
    case OutputClaim::Outcome::Taken:
        break;
    }
    return {std::move(claim.claim), std::nullopt};
}

// Unfinished outputs of this output, of any process: left by an attempt
// that never finished (a crash, a power cut, a lost node). The claim makes
// them nobody's.
void remove_stale_partials(const EncodeEnv& env, const AttemptPlan& plan)
{
    const QDir folder(plan.dest_folder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (is_partial_output_of(name, plan.output_file)
            && QFile::remove(path_in(plan.dest_folder, name)))
            env.debug(QStringLiteral("Removed an unfinished output of an earlier run: %1")
                          .arg(path_in(plan.dest_folder, name)));
    }
}

// The folder made, the output claimed, the leftovers of earlier runs gone.
OutputPlaceReady prepare_output_place(const Attempt& at)
{
    const AttemptPlan& plan = at.plan;
    if (const QString problem = make_folder(plan.dest_folder, at.env.made_folders);
        !problem.isEmpty()) {
        at.env.log(QStringLiteral("❌ %1: cannot create the folder %2: %3; choose another "
                                  "destination.")
                       .arg(plan.file, plan.dest_folder, problem));
        EncodeResult failed = with_summary(plan, EncodeResult::failed());
        failed.no_retry = is_lasting_failure(problem);
        return {nullptr, failed};
    }
    OutputPlaceReady ready = claim_output(at);
    if (ready.ended)
        return ready;
    // Done by another process while this one looked.
    if (QFileInfo::exists(plan.output_file)) {
        at.env.log(QStringLiteral("⚠️ Skipping %1 – output exists: %2")
                       .arg(plan.file, plan.output_file));
        ready.ended = skipped_because(plan, SKIPPED_OUTPUT_EXISTS);
        return ready;
    }
    remove_stale_partials(at.env, plan);
    return ready;
}

// An item whose samples foresee an output larger than the size check
// allows: skipped before its full encode.
EncodeResult skipped_as_larger(const EncodeEnv& env, const AttemptPlan& plan,
                               const SampleOutcome& sampled)
{
    const int limit = plan.samples->larger_than_percent.value_or(100);
    const QString reason =
        QStringLiteral("output would be larger than %1% of the source (%2 foreseen, %3%)")
            .arg(limit)
            .arg(format_size(sampled.predicted_size))
            .arg(sampled.predicted_percent);
    env.log(QStringLiteral("⏭ Skipping %1 – its samples foresee an output of %2, %3% of the "
                           "source (more than %4%)")
                .arg(plan.file, format_size(sampled.predicted_size))
                .arg(sampled.predicted_percent)
                .arg(limit));
    env.updates.append_history(QStringLiteral("%1: ⏭ Skipped – %2 (%3)\n")
                                   .arg(plan.file, reason, format_size(plan.source_size)));
    EncodeResult skipped = EncodeResult::skipped();
    skipped.skip_reason = reason;
    skipped.predicted_size = std::max(1LL, sampled.predicted_size);
    return skipped;
}

// The AI path: frames, the engine, a final encode. Only an output that is
// there counts as done.
EncodeResult run_ai_path(const Attempt& at)
{
    const AttemptPlan& plan = at.plan;
    EncodeResult result = run_ai_pipeline(
        at.env, {plan.ai, at.item.src_file, plan.output_file, plan.partial_file, plan.source_size,
                 plan.source_duration, plan.clip, plan.subtitles_end});
    if (result.success
        && !(result.output_path && !result.output_path->isEmpty()
             && QFileInfo::exists(*result.output_path)))
        result = EncodeResult::failed();
    return result;
}

// Samples first, when asked for: the CRF a quality target takes, and
// whether the output would shrink enough to be worth its encode. Then the
// one ffmpeg run.
EncodeResult run_plain_encode(const Attempt& at)
{
    const AttemptPlan& plan = at.plan;
    QStringList cmd = plan.cmd;
    std::optional<CrfChoice> crf_choice;
    if (plan.samples) {
        const SampleOutcome sampled = run_samples(at.env, *plan.samples, plan.file);
        if (sampled.verdict == SampleOutcome::Verdict::Fail)
            return EncodeResult::failed();
        if (sampled.verdict == SampleOutcome::Verdict::Skip)
            return skipped_as_larger(at.env, plan, sampled);
        crf_choice = sampled.choice;
        if (plan.crf_index >= 0 && plan.crf_index < cmd.size())
            cmd[plan.crf_index] = sampled.crf_text;
    }
    EncodeResult encoded = run_encode_job(at.env, {cmd, plan.output_file, at.item.src_file,
                                                   plan.file, plan.partial_file, plan.clip,
                                                   plan.source_duration, plan.subtitles_end});
    encoded.quality.crf = crf_choice;
    return encoded;
}

// Carries the plan out in its prepared place; an output in place goes
// through the steps after success.
EncodeResult carry_out(const Attempt& at)
{
    // The subtitle files embedded are read from copies cut at the picture's
    // end, there only while the tools run.
    if (const QString problem = write_subtitle_cuts(at.plan.subtitle_cuts); !problem.isEmpty()) {
        at.env.log(QStringLiteral("❌ %1: its subtitle file cannot be embedded: %2")
                       .arg(at.plan.file, problem));
        return with_summary(at.plan, EncodeResult::failed());
    }
    const struct CutsRemoved {
        const std::vector<SubtitleCut>& cuts;
        ~CutsRemoved() { remove_subtitle_cuts(cuts); }
    } cuts_removed{at.plan.subtitle_cuts};
    EncodeResult result =
        at.plan.action == AttemptAction::AiPipeline ? run_ai_path(at) : run_plain_encode(at);
    if (result.success && result.output_path)
        result = after_success(at, std::move(result));
    return with_summary(at.plan, std::move(result));
}

EncodeResult attempt(const EncodeEnv& env, const AttemptTools& tools,
                     const EncodeSnapshot& snapshot, const AttemptItem& item)
{
    try {
        if (!wait_to_start(env, snapshot, item))
            return EncodeResult::failed();
        const std::optional<FileIdentity> source_identity = identity_of(item.src_file);
        const AttemptPlan plan = plan_now(env, tools, snapshot, item);
        const Attempt at{env, snapshot, plan, item, source_identity};
        if (std::optional<EncodeResult> ended = ended_by_plan(at))
            return *ended;
        const OutputPlaceReady place = prepare_output_place(at);
        if (place.ended)
            return *place.ended;
        return carry_out(at);
    } catch (const std::exception& error) {
        env.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        return EncodeResult::failed();
    }
}
} // namespace

EncodeResult encode_one_file(const EncodeEnv& env, const AttemptTools& tools,
                             const EncodeSnapshot& snapshot, const AttemptItem& item)
{
    env.last_problem.clear();
    env.made_folders.clear();
    EncodeResult result = attempt(env, tools, snapshot, item);
    if (!result.success && result.error.isEmpty())
        result.error = env.last_problem;
    // A failed attempt leaves no folder it made behind, unless something
    // else was put there meanwhile.
    // Nor does one its samples skipped.
    if (!result.success || result.predicted_size > 0) {
        for (auto it = env.made_folders.crbegin(); it != env.made_folders.crend(); ++it)
            QDir().rmdir(*it);
    }
    return result;
}

} // namespace kestu
