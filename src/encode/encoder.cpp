#include "encode/encoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "base/widget_updates.h"
#include "encode/ai_pipeline.h"
#include "encode/crf_search.h"
#include "encode/output_check.h"
#include "encode/quality.h"
#include "media/probe.h"
#include "report/history.h"

namespace kestu {

namespace {
LookTools look_tools(const EncodeEnv& env, const AttemptTools& tools)
{
    return {env.tools.ffprobe_path, env.debug, tools.ai_engine};
}
} // namespace

EncodeResult run_encode_job(const EncodeEnv& env, const EncodeJob& job)
{
    WidgetUpdates& updates = env.updates;
    const QString written = job.partial_file.isEmpty() ? job.output_file : job.partial_file;
    const QString failure_start = QStringLiteral("❌ Error during encoding: %1").arg(job.file);
    bool started = false;
    QStringList last_lines;
    const auto failed = [&last_lines] {
        EncodeResult result = EncodeResult::failed();
        result.tool_output = last_lines;
        return result;
    };
    try {
        updates.set_current_file(QStringLiteral("Now encoding: %1").arg(job.file));
        updates.set_file_progress(0);
        env.log(QStringLiteral("🎬 Now encoding: %1").arg(job.file));

        // The summary's length serves when it has one (it is the same
        // question to ffprobe). Otherwise the duration probe runs while the
        // tool starts up, which hides most of its cost on short files. Its
        // Debug Log lines are held and written before any line of the tool,
        // which waits in its pipe until then.
        QStringList probe_lines;
        auto duration_probe =
            job.known_duration
                ? std::async(std::launch::deferred, [&job] { return job.known_duration; })
                : std::async(std::launch::async, [&env, &probe_lines, &job] {
                      const MediaProbe probe(
                          env.tools.ffprobe_path,
                          [&probe_lines](const QString& line) { probe_lines << line; });
                      return probe.get_video_duration(job.src_file);
                  });
        const auto probed_duration = [&] {
            const std::optional<double> value = duration_probe.get();
            for (const QString& line : std::as_const(probe_lines))
                env.debug(line);
            return value;
        };

        std::optional<double> duration;
        ToolJobOutcome outcome;
        {
            ToolJob tool(env, {QStringLiteral("💥 Force stop! Killing ffmpeg."), true});
            QString error;
            const bool tool_started = tool.start(job.cmd, &error);
            duration = probed_duration();
            if (!tool_started)
                throw std::runtime_error(error.toStdString());
            started = true;
            begin_file_progress(env, job.file, encoded_length(duration, job.clip));
            tool.set_duration(duration);
            outcome = tool.run();
        }
        last_lines = outcome.last_lines;
        if (outcome.killed) {
            remove_partial_output(env, written);
            return failed();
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
            EncodeResult result = failed();
            result.no_retry = is_lasting_failure(reason);
            return result;
        }
        if (!QFileInfo::exists(written)) {
            env.log(QStringLiteral("%1 – ffmpeg wrote no output file").arg(failure_start));
            return failed();
        }
        EncodeResult result =
            job.partial_file.isEmpty()
                ? EncodeResult::done(job.output_file)
                : finish_output(env, {job.partial_file, job.output_file, job.file, failure_start,
                                      ffmpeg_error_line(outcome.last_lines), duration, job.clip});
        if (result.success) {
            updates.set_file_progress(100);
            updates.set_file_progress_text(QStringLiteral("100.0%"));
        } else {
            result.tool_output = last_lines;
        }
        return result;
    } catch (const std::exception& error) {
        env.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        if (started)
            remove_partial_output(env, written);
        return failed();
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

// "+12.3%"
QString growth_text(long long from, long long to)
{
    if (from <= 0)
        return QStringLiteral("+100%");
    return QStringLiteral("+%1%").arg(QString::number(
        static_cast<double>(to - from) / static_cast<double>(from) * 100.0, 'f', 1));
}

// The output measured against its source on a few stretches, before the
// source may go. A receipt that cannot be had is said and changes nothing.
void measure_receipt(const EncodeEnv& env, const AttemptPlan& plan, const QString& src_file,
                     EncodeResult& result)
{
    std::optional<double> length = probed_duration(result.output_probe);
    if (!length)
        length = encoded_length(plan.source_duration, plan.clip);
    QualityFigures& quality = result.quality;
    if (!length || !(*length > 0.0)) {
        quality.not_measured = QStringLiteral("the output's length is unknown");
        return;
    }
    env.updates.set_current_file(QStringLiteral("Measuring quality: %1").arg(plan.file));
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
        env,
        quality_comparison({*result.output_path, 0.0, windows},
                           {src_file, plan.clip ? plan.clip->start : 0.0, windows}, *plan.receipt));
    if (!measured.reading) {
        quality.not_measured = measured.problem;
        if (!measured.killed)
            env.log(QStringLiteral("⚠️ %1: its quality could not be measured: %2")
                        .arg(plan.file, measured.problem));
        return;
    }
    quality.receipt = QualityReceipt{measured.reading->ssim, measured.reading->psnr,
                                     static_cast<int>(windows.size()), windows.front().length};
}

// What happens once an output is in place: its size against its source's,
// its quality measured, then, when asked for, the source to the trash after
// a full check.
EncodeResult after_success(const EncodeEnv& env, const EncodeSnapshot& snapshot,
                           const AttemptPlan& plan, const QString& src_file, EncodeResult result)
{
    const long long share = source_share(plan.source_size, plan.source_duration, plan.clip);
    result.source_share = share;
    const long long output_size = QFileInfo(*result.output_path).size();
    if (output_size > share)
        env.log(QStringLiteral("⚠️ %1: the output is larger than the source (%2)")
                    .arg(plan.file, growth_text(share, output_size)));
    if (output_size >= share && snapshot.if_output_not_smaller == IfNotSmaller::KeepSource) {
        QFile::remove(*result.output_path);
        env.log(QStringLiteral("⏭ %1: the output is not smaller than the source; it was removed "
                               "and the source kept.")
                    .arg(plan.file));
        env.updates.append_history(QStringLiteral("%1: ⏭ Skipped – output not smaller (%2)\n")
                                       .arg(plan.file, format_size(plan.source_size)));
        EncodeResult skipped = EncodeResult::skipped();
        skipped.skip_reason = SKIPPED_NOT_SMALLER;
        return skipped;
    }
    if (plan.receipt)
        measure_receipt(env, plan, src_file, result);
    if (!snapshot.delete_input_file && !snapshot.delete_original)
        return result;

    // The source goes only for an output that decodes to its end and lasts
    // as long as it should; and only to the trash, never for good.
    const std::optional<double> actual = probed_duration(result.output_probe);
    const std::optional<double> expected =
        plan.source_duration
            ? std::optional(expected_output_duration(*plan.source_duration, plan.clip))
            : std::nullopt;
    QString problem = full_decode_problem(env, *result.output_path);
    if (problem.isEmpty() && !(expected && actual && length_matches(*expected, *actual)))
        problem = QStringLiteral("its length cannot be shown to match the source's");
    if (!problem.isEmpty()) {
        env.log(QStringLiteral("⚠️ %1: the source was kept: the output did not pass the full "
                               "check (%2).")
                    .arg(plan.file, problem));
        return result;
    }
    result.verified = true;
    if (!snapshot.delete_input_file)
        return result;
    QString trashed;
    if (QFile::moveToTrash(src_file, &trashed))
        env.log(QStringLiteral("🗑️ %1 moved to the trash.").arg(plan.file));
    else
        env.log(
            QStringLiteral("⚠️ %1: the source was kept: it cannot be moved to a trash here, "
                           "and nothing is ever deleted for good.")
                .arg(plan.file));
    return result;
}
} // namespace

namespace {
EncodeResult attempt(const EncodeEnv& env, const AttemptTools& tools,
                     const EncodeSnapshot& snapshot, const AttemptItem& item);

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

namespace {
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

EncodeResult attempt(const EncodeEnv& env, const AttemptTools& tools,
                     const EncodeSnapshot& snapshot, const AttemptItem& item)
{
    try {
        const RunControl& run = env.run;
        if (run.force_stopping) {
            env.log(QStringLiteral("❌ Force stop triggered."));
            return EncodeResult::failed();
        }
        run.wait_while_paused();

        const QString file = QFileInfo(item.src_file).fileName();
        env.log(QStringLiteral("🕐 Waiting %1 seconds before encoding %2...")
                    .arg(snapshot.delay)
                    .arg(file));
        run.wait_for(std::chrono::seconds(snapshot.delay));

        const AttemptPlan plan = plan_attempt(
            snapshot,
            look_at_source(look_tools(env, tools), snapshot, item.src_file, item.dest_base,
                           item.batch, item.details, item.planned_output),
            tools.plan);
        for (const QString& line : plan.lines)
            env.log(line);
        for (const QString& line : plan.debug_lines)
            env.debug(line);

        // History reuses the source's summary rather than probing it again.
        const auto with_summary = [&plan](EncodeResult result) {
            if (result.success && result.output_path) {
                result.source_summary = plan.summary;
                result.source_details = plan.details;
            }
            result.source_size = plan.source_size;
            if (result.source_share == 0)
                result.source_share = plan.source_size;
            return result;
        };
        const auto finished = [&](EncodeResult result) {
            if (result.success && result.output_path)
                result = after_success(env, snapshot, plan, item.src_file, std::move(result));
            return with_summary(std::move(result));
        };

        switch (plan.action) {
        case AttemptAction::Fail:
            return with_summary(EncodeResult::failed());
        case AttemptAction::Refuse: {
            EncodeResult refused = with_summary(EncodeResult::refused());
            refused.ai_engine_missing = plan.ai_engine_missing;
            return refused;
        }
        case AttemptAction::Skip: {
            env.updates.append_history(
                plan.skip_reason == SKIPPED_BY_RULES
                    ? QStringLiteral("%1: ⏭ Skipped (%2)\n")
                          .arg(plan.file, format_size(plan.source_size))
                    : QStringLiteral("%1: ⏭ Skipped – %2 (%3)\n")
                          .arg(plan.file, plan.skip_reason, format_size(plan.source_size)));
            EncodeResult skipped = with_summary(EncodeResult::skipped());
            skipped.skip_reason = plan.skip_reason;
            return skipped;
        }
        case AttemptAction::Encode:
        case AttemptAction::AiPipeline:
            break;
        }

        if (const QString problem = make_folder(plan.dest_folder, env.made_folders);
            !problem.isEmpty()) {
            env.log(QStringLiteral("❌ %1: cannot create the folder %2: %3; choose another "
                                   "destination.")
                        .arg(plan.file, plan.dest_folder, problem));
            EncodeResult failed = with_summary(EncodeResult::failed());
            failed.no_retry = is_lasting_failure(problem);
            return failed;
        }

        // No other process (another window, a cluster task) works on this
        // output while the claim is held.
        OutputClaim::Attempt claim = OutputClaim::take(plan.output_file, env.holder, env.lease);
        switch (claim.outcome) {
        case OutputClaim::Outcome::HeldByOther: {
            env.log(
                QStringLiteral("⏭ Skipping %1 – %2 is encoding it").arg(plan.file, claim.other));
            EncodeResult skipped = with_summary(EncodeResult::skipped());
            skipped.skip_reason = SKIPPED_CLAIMED;
            return skipped;
        }
        case OutputClaim::Outcome::Failed: {
            env.log(QStringLiteral("❌ %1: its output cannot be claimed in %2: %3")
                        .arg(plan.file, plan.dest_folder, claim.error));
            return with_summary(EncodeResult::refused());
        }
        case OutputClaim::Outcome::TakenOver:
            env.log(QStringLiteral("⚠️ %1: taking over its output from %2, silent for longer "
                                   "than the claim's lease")
                        .arg(plan.file, claim.other));
            break;
        case OutputClaim::Outcome::Taken:
            break;
        }
        // Done by another process while this one looked.
        if (QFileInfo::exists(plan.output_file)) {
            env.log(QStringLiteral("⚠️ Skipping %1 – output exists: %2")
                        .arg(plan.file, plan.output_file));
            EncodeResult skipped = with_summary(EncodeResult::skipped());
            skipped.skip_reason = SKIPPED_OUTPUT_EXISTS;
            return skipped;
        }
        // Unfinished outputs of this output, of any process: left by an
        // attempt that never finished (a crash, a power cut, a lost node).
        // The claim makes them nobody's.
        const QDir folder(plan.dest_folder);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (is_partial_output_of(name, plan.output_file)
                && QFile::remove(folder.filePath(name)))
                env.debug(QStringLiteral("Removed an unfinished output of an earlier run: %1")
                              .arg(folder.filePath(name)));
        }

        if (plan.action == AttemptAction::AiPipeline) {
            EncodeResult result =
                run_ai_pipeline(env, {plan.ai, item.src_file, plan.output_file, plan.partial_file,
                                      plan.source_size, plan.source_duration, plan.clip});
            if (result.success && result.output_path && !result.output_path->isEmpty()
                && QFileInfo::exists(*result.output_path))
                return finished(result);
            if (result.success)
                result = EncodeResult::failed();
            return with_summary(result);
        }
        // Samples first: the CRF a quality target takes, and whether the
        // output would shrink enough to be worth its encode.
        QStringList cmd = plan.cmd;
        std::optional<CrfChoice> crf_choice;
        if (plan.samples) {
            const SampleOutcome sampled = run_samples(env, *plan.samples, plan.file);
            if (sampled.verdict == SampleOutcome::Verdict::Fail)
                return with_summary(EncodeResult::failed());
            if (sampled.verdict == SampleOutcome::Verdict::Skip)
                return with_summary(skipped_as_larger(env, plan, sampled));
            crf_choice = sampled.choice;
            if (plan.crf_index >= 0 && plan.crf_index < cmd.size())
                cmd[plan.crf_index] = sampled.crf_text;
        }
        EncodeResult encoded =
            run_encode_job(env, {cmd, plan.output_file, item.src_file, plan.file, plan.partial_file,
                                 plan.clip, plan.source_duration});
        encoded.quality.crf = crf_choice;
        return finished(encoded);
    } catch (const std::exception& error) {
        env.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        return EncodeResult::failed();
    }
}

} // namespace

} // namespace kestu
