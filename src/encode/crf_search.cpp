#include "encode/crf_search.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "encode/output_check.h"
#include "report/history.h"

namespace kestu {

namespace {
// Samples of a source up to this long are the whole of it.
constexpr double WHOLE_SAMPLE_UP_TO = 6.0;
constexpr double SEARCH_SAMPLE_SECONDS = 1.0;
constexpr int SEARCH_MOST_SAMPLES = 6;
// A round this close above the target settles the search.
constexpr double CLOSE_ENOUGH = 0.004;
// The farthest one round moves from the nearest known point.
constexpr double LONGEST_STEP = 24.0;

double quantized(double crf, const CrfScale& scale)
{
    return std::clamp(std::round(crf / scale.step) * scale.step, scale.min, scale.max);
}

bool tried(const std::vector<SampleRound>& rounds, double crf)
{
    return std::any_of(rounds.begin(), rounds.end(), [crf](const SampleRound& round) {
        return std::fabs(round.crf - crf) < 1e-6;
    });
}

// SSIM as decibels, kept finite for identical pictures.
double decibels(double ssim)
{
    return ssim_decibels(std::min(ssim, 0.999999));
}
} // namespace

std::optional<CrfScale> crf_scale_of(const QString& encoder)
{
    // x264 and x265 take fractions of a CRF; the others whole numbers on a
    // scale to 63. The usual slope is a middle one: near their targets,
    // sources from a still picture to temporal grain lose 0.45 to 0.9 dB
    // per x265 CRF step; the scales to 63 are taken as that in proportion.
    if (encoder == u"libx264" || encoder == u"libx265")
        return CrfScale{0.0, 51.0, 0.5, 0.6};
    if (encoder == u"libvpx-vp9" || encoder == u"libaom-av1")
        return CrfScale{0.0, 63.0, 1.0, 0.5};
    if (encoder == u"libsvtav1")
        return CrfScale{1.0, 63.0, 1.0, 0.5};
    return std::nullopt;
}

double native_crf(const QString& encoder, int slider_crf)
{
    const std::optional<CrfScale> scale = crf_scale_of(encoder);
    if (!scale || scale->max <= 51.0)
        return slider_crf;
    // The same factor the fixed CRF uses for these encoders.
    return std::clamp(std::round(slider_crf * 1.5), scale->min, scale->max);
}

std::vector<SampleWindow> search_windows(double length)
{
    if (!(length > 0.0))
        return {};
    if (length <= WHOLE_SAMPLE_UP_TO)
        return {{0.0, length}};
    const int count = std::clamp(static_cast<int>(length / 10.0), 2, SEARCH_MOST_SAMPLES);
    return evenly_spaced(length, count, SEARCH_SAMPLE_SECONDS);
}

std::optional<double> next_crf(const std::vector<SampleRound>& rounds, double target_ssim,
                               const CrfScale& scale)
{
    if (rounds.empty() || static_cast<int>(rounds.size()) >= MOST_SAMPLE_ROUNDS)
        return std::nullopt;
    const SampleRound* best_met = nullptr;    // highest CRF that met the target
    const SampleRound* least_short = nullptr; // lowest CRF that fell short
    for (const SampleRound& round : rounds) {
        if (!round.ssim)
            return std::nullopt;
        if (*round.ssim >= target_ssim) {
            if (!best_met || round.crf > best_met->crf)
                best_met = &round;
        } else if (!least_short || round.crf < least_short->crf) {
            least_short = &round;
        }
    }
    if (best_met && *best_met->ssim - target_ssim <= CLOSE_ENOUGH)
        return std::nullopt;
    if (!best_met && least_short->crf <= scale.min)
        return std::nullopt;
    if (!least_short && best_met->crf >= scale.max)
        return std::nullopt;

    const double target = decibels(target_ssim);
    double crf = 0.0;
    if (best_met && least_short) {
        if (least_short->crf - best_met->crf <= scale.step + 1e-6)
            return std::nullopt;
        const double y1 = decibels(*best_met->ssim);
        const double y2 = decibels(*least_short->ssim);
        crf = y1 > y2
                  ? best_met->crf + (y1 - target) * (least_short->crf - best_met->crf) / (y1 - y2)
                  : (best_met->crf + least_short->crf) / 2.0;
        // Strictly inside the bracket, on the scale's steps; towards the
        // side that meets the target.
        crf = std::floor(crf / scale.step) * scale.step;
        crf = std::clamp(crf, best_met->crf + scale.step, least_short->crf - scale.step);
    } else {
        // One side known: the slope of the two nearest rounds when they
        // tell one, else the scale's usual slope.
        const SampleRound& near = best_met ? *best_met : *least_short;
        double slope = scale.slope;
        if (rounds.size() >= 2) {
            std::vector<SampleRound> sorted = rounds;
            std::sort(sorted.begin(), sorted.end(), [&near](const auto& a, const auto& b) {
                return std::fabs(a.crf - near.crf) < std::fabs(b.crf - near.crf);
            });
            const double run = sorted[1].crf - sorted[0].crf;
            if (std::fabs(run) > 1e-6) {
                const double seen = (decibels(*sorted[0].ssim) - decibels(*sorted[1].ssim)) / run;
                if (seen > scale.slope / 4.0)
                    slope = seen;
            }
        }
        // From the short side, aim a little above the target, so that the
        // next round is likely to meet it and bracket the answer.
        const double aim = best_met ? target : target + 0.3;
        crf = near.crf + (decibels(*near.ssim) - aim) / slope;
        crf = std::clamp(crf, near.crf - LONGEST_STEP, near.crf + LONGEST_STEP);
        crf =
            best_met ? std::max(crf, near.crf + scale.step) : std::min(crf, near.crf - scale.step);
    }
    crf = quantized(crf, scale);
    if (tried(rounds, crf))
        return std::nullopt;
    return crf;
}

CrfChoice choose_crf(const std::vector<SampleRound>& rounds, double target_ssim)
{
    CrfChoice choice;
    choice.target_ssim = target_ssim;
    choice.rounds = static_cast<int>(rounds.size());
    const SampleRound* best_met = nullptr;
    const SampleRound* lowest = nullptr;
    for (const SampleRound& round : rounds) {
        const double ssim = round.ssim.value_or(0.0);
        if (ssim >= target_ssim && (!best_met || round.crf > best_met->crf))
            best_met = &round;
        if (!lowest || round.crf < lowest->crf)
            lowest = &round;
    }
    const SampleRound* chosen = best_met ? best_met : lowest;
    choice.target_met = best_met != nullptr;
    if (chosen) {
        choice.crf = chosen->crf;
        choice.sample_ssim = chosen->ssim.value_or(0.0);
    }
    return choice;
}

QStringList sample_encode_command(const SampleEncode& e)
{
    QStringList cmd{e.ffmpeg_path, QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                    QStringLiteral("-nostdin"), QStringLiteral("-nostats")};
    cmd << e.device_args;
    if (e.threads > 0)
        cmd << QStringLiteral("-filter_complex_threads") << QString::number(e.threads);
    for (const SampleWindow& window : e.windows) {
        if (window.start > 0.0)
            cmd << QStringLiteral("-ss") << QString::number(window.start, 'f', 3);
        cmd << QStringLiteral("-t") << QString::number(window.length, 'f', 3);
        cmd << QStringLiteral("-i") << e.src_file;
    }
    // Each stretch starts at its own first picture: joined end to end, the
    // stretches' pictures stay on one grid, whatever fraction of a picture
    // each seek landed after its start.
    QString graph;
    for (std::size_t i = 0; i < e.windows.size(); ++i)
        graph += QStringLiteral("[%1:v:0]setpts=PTS-STARTPTS[w%1];").arg(i);
    for (std::size_t i = 0; i < e.windows.size(); ++i)
        graph += QStringLiteral("[w%1]").arg(i);
    QStringList chain;
    if (e.windows.size() > 1)
        chain << QStringLiteral("concat=n=%1:v=1:a=0").arg(e.windows.size());
    if (!e.video_filters.isEmpty())
        chain << e.video_filters;
    if (chain.isEmpty())
        chain << QStringLiteral("null");
    cmd << QStringLiteral("-filter_complex") << graph + chain.join(u',') + QStringLiteral("[v]");
    cmd << QStringLiteral("-map") << QStringLiteral("[v]");
    cmd << e.video_args;
    cmd << QStringLiteral("-an") << QStringLiteral("-sn") << QStringLiteral("-dn");
    if (!e.framerate.isEmpty() && e.framerate != ORIGINAL)
        cmd << QStringLiteral("-r") << e.framerate;
    cmd << e.sample_file;
    return cmd;
}

long long predicted_output_size(long long sample_bytes, double sampled_seconds,
                                double output_seconds, long long audio_bytes)
{
    if (!(sampled_seconds > 0.0))
        return audio_bytes;
    return static_cast<long long>(
               std::llround(static_cast<double>(sample_bytes) * output_seconds / sampled_seconds))
           + audio_bytes;
}

namespace {
// The sample file goes whatever way the samples end.
struct SampleFileGuard {
    const EncodeEnv& env;
    QString path;
    ~SampleFileGuard() { remove_partial_output(env, path); }
};
} // namespace

namespace {
// How one round of samples went: its figures, or why the samples end.
struct RoundOutcome {
    std::optional<SampleRound> round;
    QString failure;     // when there is no round and nothing was killed
    bool killed = false; // by a force stop
};

// The samples encoded at one CRF, weighed and, for a quality target,
// measured; the sample file is removed again.
RoundOutcome sample_round(const EncodeEnv& env, const SamplePlan& plan, const QString& file,
                          const QString& crf_text, double crf)
{
    QStringList cmd = plan.encode_cmd;
    cmd[plan.crf_index] = crf_text;
    const ToolJobOutcome encoded =
        run_tool_job(env, cmd, {QStringLiteral("💥 Force stop! Killing ffmpeg."), false, true});
    if (encoded.killed)
        return {std::nullopt, {}, true};
    if (encoded.exit_code != 0 || !QFileInfo::exists(plan.sample_file)) {
        const QString said = ffmpeg_error_line(encoded.last_lines);
        return {std::nullopt,
                !said.isEmpty()
                    ? said
                    : QStringLiteral("ffmpeg ended with exit status %1").arg(encoded.exit_code)};
    }
    SampleRound round;
    round.crf = crf;
    round.bytes = QFileInfo(plan.sample_file).size();
    if (plan.target_ssim) {
        const MeasureOutcome measured = measure_quality(env, plan.measure);
        if (measured.killed)
            return {std::nullopt, {}, true};
        if (!measured.reading)
            return {std::nullopt,
                    QStringLiteral("the samples could not be measured: %1").arg(measured.problem)};
        round.ssim = measured.reading->ssim;
    }
    QFile::remove(plan.sample_file);
    env.debug(
        QStringLiteral("Samples of %1 at CRF %2: %3%4")
            .arg(file, crf_text, format_size(round.bytes),
                 round.ssim ? QStringLiteral(", SSIM %1").arg(*round.ssim, 0, 'f', 4) : QString()));
    RoundOutcome outcome;
    outcome.round = round;
    return outcome;
}

// The CRF the search settled on, said in the Status Log; the bytes of its
// samples.
long long settle_crf(const EncodeEnv& env, const SamplePlan& plan, const QString& file,
                     const std::vector<SampleRound>& rounds, SampleOutcome& outcome)
{
    const CrfChoice choice = choose_crf(rounds, *plan.target_ssim);
    outcome.choice = choice;
    outcome.crf_text = crf_value_text(choice.crf);
    long long bytes = rounds.front().bytes;
    for (const SampleRound& round : rounds) {
        if (std::fabs(round.crf - choice.crf) < 1e-6)
            bytes = round.bytes;
    }
    const QString target = QString::number(choice.target_ssim, 'f', 3);
    const QString rounds_text = choice.rounds == 1 ? QStringLiteral("1 round")
                                                   : QStringLiteral("%1 rounds").arg(choice.rounds);
    if (choice.target_met)
        env.log(QStringLiteral("🎯 %1: CRF %2 for SSIM %3 (the samples read %4, %5)")
                    .arg(file, outcome.crf_text, target,
                         QString::number(choice.sample_ssim, 'f', 3), rounds_text));
    else
        env.log(QStringLiteral("⚠️ %1: the samples read SSIM %2 at CRF %3, the lowest tried, "
                               "short of the target %4 (%5)")
                    .arg(file, QString::number(choice.sample_ssim, 'f', 3), outcome.crf_text,
                         target, rounds_text));
    return bytes;
}

// The output's size foreseen from the samples, against the size check.
void check_foreseen_size(const SamplePlan& plan, long long sample_bytes, SampleOutcome& outcome)
{
    outcome.predicted_size = predicted_output_size(sample_bytes, plan.sampled_seconds,
                                                   plan.output_seconds, plan.audio_bytes);
    const long long share = plan.source_share;
    outcome.predicted_percent =
        share > 0 ? static_cast<int>(std::llround(static_cast<double>(outcome.predicted_size)
                                                  * 100.0 / static_cast<double>(share)))
                  : 100;
    if (outcome.predicted_size > plan.size_limit)
        outcome.verdict = SampleOutcome::Verdict::Skip;
}
} // namespace

SampleOutcome run_samples(const EncodeEnv& env, const SamplePlan& plan, const QString& file)
{
    SampleOutcome outcome;
    const SampleFileGuard guard{env, plan.sample_file};
    std::vector<SampleRound> rounds;
    // A size check alone encodes once at the plan's CRF; a search walks.
    const bool searching = plan.target_ssim.has_value();
    double crf = plan.search_start;
    env.updates.set_current_file(QStringLiteral("Sampling: %1").arg(file));
    for (;;) {
        const QString crf_text = searching ? crf_value_text(crf) : plan.start_crf;
        const RoundOutcome sampled =
            sample_round(env, plan, file, crf_text, searching ? crf : crf_text.toDouble());
        if (!sampled.round) {
            if (!sampled.killed)
                env.log(QStringLiteral("❌ Error during sample encoding: %1 – %2")
                            .arg(file, sampled.failure));
            outcome.verdict = SampleOutcome::Verdict::Fail;
            outcome.killed = sampled.killed;
            return outcome;
        }
        rounds.push_back(*sampled.round);
        if (!searching)
            break;
        const std::optional<double> next = next_crf(rounds, *plan.target_ssim, plan.scale);
        if (!next)
            break;
        crf = *next;
    }
    long long bytes = rounds.front().bytes;
    if (plan.target_ssim)
        bytes = settle_crf(env, plan, file, rounds, outcome);
    else
        outcome.crf_text = plan.start_crf;
    if (plan.larger_than_percent)
        check_foreseen_size(plan, bytes, outcome);
    return outcome;
}

} // namespace kestu
