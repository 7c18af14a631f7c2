#include "encode/quality.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestu {

namespace {
// A receipt measures the whole of an output up to this long.
constexpr double WHOLE_RECEIPT_UP_TO = 8.0;
constexpr double RECEIPT_SAMPLE_SECONDS = 3.0;
constexpr int RECEIPT_MOST_SAMPLES = 6;

QString seconds_arg(double seconds)
{
    return QString::number(std::max(0.0, seconds), 'f', 3);
}

// The decoders of one side; the first input's number is `first`.
QStringList side_inputs(const CompareSide& side, const QualityRecipe& recipe)
{
    QStringList args;
    for (const SampleWindow& window : side.windows) {
        if (recipe.threads > 0)
            args << QStringLiteral("-threads") << QString::number(recipe.threads);
        const double start = side.offset + window.start;
        // A seek before the input is the fast one: it jumps to the key frame
        // before the start and decodes only from there.
        if (start > 0.0)
            args << QStringLiteral("-ss") << seconds_arg(start);
        args << QStringLiteral("-t") << seconds_arg(window.length);
        args << QStringLiteral("-i") << side.file;
    }
    return args;
}

// The side's stretches joined into one stream of pictures (each input's
// times start at 0 after its seek), through the side's filters and onto the
// frame rate's grid.
QString joined(int first, std::size_t count, QString filters, const QString& frame_rate,
               const QString& label)
{
    QString graph;
    for (std::size_t i = 0; i < count; ++i)
        graph += QStringLiteral("[%1:v:0]").arg(first + static_cast<int>(i));
    QStringList chain;
    if (count > 1)
        chain << QStringLiteral("concat=n=%1:v=1:a=0").arg(count);
    if (!filters.isEmpty())
        chain << filters;
    if (!frame_rate.isEmpty())
        chain << QStringLiteral("fps=") + frame_rate;
    if (chain.isEmpty())
        chain << QStringLiteral("null");
    return graph + chain.join(u',') + label;
}

double number_in(const QString& text)
{
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        throw std::invalid_argument("not a number");
    return value;
}

} // namespace

std::vector<SampleWindow> evenly_spaced(double length, int count, double each)
{
    std::vector<SampleWindow> windows;
    if (!(length > 0.0) || count <= 0)
        return windows;
    each = std::min(each, length / count);
    const double share = length / count;
    for (int i = 0; i < count; ++i) {
        const double middle = share * (i + 0.5);
        const double start = std::clamp(middle - each / 2.0, 0.0, std::max(0.0, length - each));
        windows.push_back({start, each});
    }
    return windows;
}

std::vector<SampleWindow> receipt_windows(double length)
{
    if (!(length > 0.0))
        return {};
    if (length <= WHOLE_RECEIPT_UP_TO)
        return {{0.0, length}};
    const int count = std::clamp(static_cast<int>(length / 10.0), 2, RECEIPT_MOST_SAMPLES);
    // A fifth of the file at most: the receipt is to cost little beside
    // the encode it checks.
    const double each = std::min(RECEIPT_SAMPLE_SECONDS, length / (5.0 * count));
    return evenly_spaced(length, count, std::round(each * 10.0) / 10.0);
}

namespace {
// A window's share of the file: [from, to).
std::pair<double, double> share_of(std::size_t index, std::size_t count, double length)
{
    const double share = length / static_cast<double>(count);
    return {share * static_cast<double>(index), share * static_cast<double>(index + 1)};
}

// Whether the windows are one stretch read from the file's start, which
// needs no seek.
bool read_from_start(const std::vector<SampleWindow>& windows)
{
    return windows.size() == 1 && windows.front().start <= 0.0;
}
} // namespace

namespace {
// How long after its key frame a window starts: ffmpeg seeks a stream with
// B-frames 3/23 s before the time asked (a seek to the key frame itself
// would land on the one before it). The start falls a quarter of a picture
// before one: that picture is the window's first, near enough to its start
// that no output adds a copy of it to fill the gap, and a time rounded to
// the millisecond or shifted a little in another file cannot move it out.
double key_frame_lead(double frame_rate)
{
    constexpr double SEEK_BACK = 3.0 / 23.0;
    if (!(frame_rate > 0.0))
        return 0.15;
    return (std::ceil(SEEK_BACK * frame_rate) + 0.75) / frame_rate;
}

double to_the_millisecond(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}
} // namespace

std::vector<double> key_frame_questions(const std::vector<SampleWindow>& windows, double length,
                                        double frame_rate)
{
    std::vector<double> times;
    if (read_from_start(windows) || !(length > 0.0))
        return times;
    const double lead = key_frame_lead(frame_rate);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto [from, to] = share_of(i, windows.size(), length);
        times.push_back(std::max(0.0, windows[i].start - lead));
        times.push_back(std::max(from, to - windows[i].length - lead));
    }
    return times;
}

std::vector<SampleWindow> on_key_frames(const std::vector<SampleWindow>& windows, double length,
                                        const std::vector<std::optional<double>>& answers,
                                        double frame_rate)
{
    if (read_from_start(windows) || answers.size() != 2 * windows.size())
        return windows;
    std::vector<SampleWindow> moved = windows;
    const double lead = key_frame_lead(frame_rate);
    // Key frames a hair off a window's share still count as in it.
    constexpr double SLACK = 0.001;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const auto [from, to] = share_of(i, moved.size(), length);
        for (const std::optional<double>& key : {answers[2 * i], answers[2 * i + 1]}) {
            if (!key)
                continue;
            const double start = to_the_millisecond(std::max(0.0, *key) + lead);
            if (start >= from - SLACK && start + moved[i].length <= to + SLACK) {
                moved[i].start = start;
                break;
            }
        }
    }
    return moved;
}

QStringList quality_command(const QString& ffmpeg_path, const CompareSide& distorted,
                            const CompareSide& reference, const QualityRecipe& recipe)
{
    QStringList cmd{ffmpeg_path, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                    QStringLiteral("-nostats")};
    if (recipe.threads > 0)
        cmd << QStringLiteral("-filter_complex_threads") << QString::number(recipe.threads);
    cmd << side_inputs(distorted, recipe) << side_inputs(reference, recipe);
    const QString format = recipe.deep ? QStringLiteral("yuv420p10le") : QStringLiteral("yuv420p");
    const int reference_first = static_cast<int>(distorted.windows.size());
    QStringList graph;
    graph << joined(0, distorted.windows.size(), QString(), recipe.frame_rate,
                    QStringLiteral("[d0]"));
    graph << joined(reference_first, reference.windows.size(), recipe.reference_filters,
                    recipe.frame_rate, QStringLiteral("[r0]"));
    // The source at the output's size, with the scaler the encode uses.
    graph << QStringLiteral("[r0][d0]scale2ref=flags=bicubic[r1][d1]");
    graph << QStringLiteral("[d1]format=%1[d2]").arg(format);
    graph << QStringLiteral("[r1]format=%1,split[r2][r3]").arg(format);
    // Both filters pass their first input on: SSIM and PSNR in one pass.
    graph << QStringLiteral("[d2][r2]ssim=shortest=1[d3]");
    graph << QStringLiteral("[d3][r3]psnr=shortest=1[out]");
    cmd << QStringLiteral("-filter_complex") << graph.join(u';');
    cmd << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-f")
        << QStringLiteral("null") << QStringLiteral("-");
    return cmd;
}

std::optional<QualityReading> parse_quality_lines(const QStringList& lines)
{
    static const QRegularExpression ssim(QStringLiteral("\\bSSIM\\b.*\\bAll:([0-9.]+|inf)"));
    static const QRegularExpression psnr(QStringLiteral("\\bPSNR\\b.*\\baverage:([0-9.]+|inf)"));
    std::optional<double> ssim_value;
    std::optional<double> psnr_value;
    try {
        for (const QString& line : lines) {
            if (const QRegularExpressionMatch match = ssim.match(line); match.hasMatch())
                ssim_value = number_in(match.captured(1));
            if (const QRegularExpressionMatch match = psnr.match(line); match.hasMatch())
                psnr_value = number_in(match.captured(1));
        }
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (!ssim_value || !psnr_value)
        return std::nullopt;
    return QualityReading{std::min(1.0, *ssim_value), *psnr_value};
}

PictureComparison quality_comparison(const CompareSide& distorted, const CompareSide& reference,
                                     const QualityRecipe& recipe)
{
    const auto side = [](const CompareSide& from, const QString& filters) {
        PictureSide to{from.file, from.offset, {}, filters};
        for (const SampleWindow& window : from.windows)
            to.spans.push_back({window.start, window.length});
        return to;
    };
    return {side(distorted, QString()), side(reference, recipe.reference_filters),
            recipe.frame_rate, recipe.deep, recipe.threads};
}

MeasureOutcome measure_quality(const EncodeEnv& env, const PictureComparison& comparison)
{
    const RunControl& run = env.run;
    CompareSteering steering;
    steering.stop = [&run] { return run.force_stopping.load() || run.shutting_down.load(); };
    steering.wait_while_paused = [&run, &env] {
        if (!run.paused)
            return;
        // Shown as paused, as a suspended tool is.
        if (env.progress)
            env.progress->set_paused(true);
        while (run.paused && !run.force_stopping && !run.shutting_down)
            run.wait_until(
                [&run] { return !run.paused || run.force_stopping || run.shutting_down; },
                std::chrono::milliseconds(500));
        if (env.progress)
            env.progress->set_paused(false);
    };
    const PictureQuality compared = compare_pictures(comparison, steering);
    MeasureOutcome outcome;
    outcome.reading = compared.reading;
    outcome.killed = compared.stopped;
    outcome.problem = compared.problem;
    if (compared.reading)
        env.debug(QStringLiteral("Quality of %1 against %2: SSIM %3, PSNR %4 dB")
                      .arg(comparison.distorted.file, comparison.reference.file,
                           QString::number(compared.reading->ssim, 'f', 6),
                           QString::number(compared.reading->psnr, 'f', 2)));
    return outcome;
}

} // namespace kestu
