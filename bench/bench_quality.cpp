// What knowing the quality of each output costs and what a quality target
// gives, through the engine's own attempts (encode_one_file) with the real
// ffmpeg. Prints three parts, each with its ratio and target:
//
//   1. Receipt cost: the time the measurement adds to the encode, on a
//      batch of 3 clips of 20 s and one of 10 clips of 2 s (1280x720, as in
//      bench_queue_overhead). Target: at most 8 % and 15 %.
//   2. Target accuracy: sources of different difficulty (a still picture,
//      a screencast-like test pattern, a grainy one, fast motion; 480x270,
//      20 s) at several target SSIMs; each output's SSIM measured over the
//      whole file. Target: within ±0.005 of the target for at least 90 % of
//      the rows, and the search at most 40 % of one full encode.
//   3. Savings: at equal mean SSIM over those sources, the total size of the
//      target mode's outputs against a fixed CRF's (interpolated between
//      fixed CRFs on the same sources). Target: not larger.
//
//   build/bin/bench_quality [repetitions] [receipt|target|all]
//
// The receipt batches run `repetitions` times (default 3) and the best is
// kept; the target table runs once (it takes minutes).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "base/ordered_updates.h"
#include "base/settings.h"
#include "base/widget_updates.h"
#include "bench_support.h"
#include "encode/crf_search.h"
#include "encode/encoder.h"
#include "encode/quality.h"
#include "media/tool_runner.h"
#include "report/history.h"

using namespace kestu;
using kestu::bench::run_ok;

namespace {

using Clock = std::chrono::steady_clock;

// Widget updates that keep only when the file's measurement and its full
// encode started, which split an attempt's time into its parts.
class TimingUpdates : public WidgetUpdates {
public:
    void post(Update update) override
    {
        if (const auto* line = std::get_if<LogLine>(&update)) {
            const QString& message = line->text;
            if (message.startsWith(QStringLiteral("🎬 Now encoding")))
                mark(m_encoding);
            if (message.startsWith(QStringLiteral("❌"))
                || message.startsWith(QStringLiteral("⚠️")))
                std::fprintf(stderr, "%s\n", qPrintable(message));
        }
        const auto* file = std::get_if<CurrentFileText>(&update);
        if (file && file->text.startsWith(QStringLiteral("Measuring quality")))
            mark(m_measuring);
    }
    void show_warning_and_wait(const QString&, const QString&) override {}

    void reset()
    {
        const std::lock_guard guard(m_lock);
        m_encoding.reset();
        m_measuring.reset();
    }
    std::optional<Clock::time_point> encoding() const
    {
        const std::lock_guard guard(m_lock);
        return m_encoding;
    }
    std::optional<Clock::time_point> measuring() const
    {
        const std::lock_guard guard(m_lock);
        return m_measuring;
    }

private:
    void mark(std::optional<Clock::time_point>& at)
    {
        const std::lock_guard guard(m_lock);
        at = Clock::now();
    }
    mutable std::mutex m_lock;
    std::optional<Clock::time_point> m_encoding;
    std::optional<Clock::time_point> m_measuring;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// One attempt through the engine, as a run makes it, with its parts timed.
struct Timed {
    EncodeResult result;
    double total = 0.0;
    double search = 0.0;  // from the start to the full encode
    double encode = 0.0;  // the full encode, its checks included
    double receipt = 0.0; // the measurement
};

class Engine {
public:
    explicit Engine(const QString& tools_dir)
        : m_paths{QDir(tools_dir).filePath("ffmpeg"), QDir(tools_dir).filePath("ffprobe")}
    {
    }

    Timed attempt(const EncodeSnapshot& snapshot, const QString& src, const QString& dest)
    {
        QDir(dest).removeRecursively();
        m_timing.reset();
        // The measurement ends with its reading, said in the Debug Log.
        std::optional<Clock::time_point> measured;
        EncodeEnv env{m_paths, m_run, m_ordered, [&measured](const QString& line) {
                          if (line.startsWith(QStringLiteral("Quality of ")))
                              measured = Clock::now();
                      }};
        AttemptTools tools;
        tools.plan.ffmpeg_path = m_paths.ffmpeg_path;
        const Clock::time_point start = Clock::now();
        Timed timed;
        timed.result = encode_one_file(env, tools, snapshot, {src, dest, {}, {}});
        m_ordered.settle();
        const Clock::time_point end = Clock::now();
        const Clock::time_point encoding = m_timing.encoding().value_or(start);
        const Clock::time_point measuring = m_timing.measuring().value_or(end);
        timed.total = seconds(end - start);
        timed.search = seconds(encoding - start);
        timed.encode = seconds(measuring - encoding);
        timed.receipt = seconds(measured.value_or(end) - measuring);
        return timed;
    }

    const ToolPaths& paths() const { return m_paths; }

private:
    ToolPaths m_paths;
    RunControl m_run;
    TimingUpdates m_timing;
    OrderedUpdates m_ordered{m_timing};
};

// ---------------------------------------------------------------- receipt

struct Batch {
    const char* label;
    int clips;
    int seconds;
    double limit; // the receipt's share of the encode, at most
    QStringList sources;
};

void make_batch(const QString& ffmpeg, const QString& folder, Batch& batch)
{
    QDir().mkpath(folder);
    for (int i = 1; i <= batch.clips; ++i) {
        const QString clip =
            QDir(folder).filePath(QStringLiteral("clip%1.mp4").arg(i, 2, 10, QChar('0')));
        // Each clip its own part of the pattern, so no two are the same.
        bench::make_test_clip(ffmpeg, clip, batch.seconds, QStringLiteral("hue=h=%1").arg(i * 37));
        batch.sources << clip;
    }
}

bool receipt_part(Engine& engine, const QString& root, int repetitions)
{
    std::printf("Receipt cost (default settings: libx265 fast, CRF 22; best of %d)\n", repetitions);
    std::printf("  %-14s %10s %10s %8s %8s\n", "batch", "encode s", "receipt s", "ratio", "limit");
    std::vector<Batch> batches{{"3 x 20 s", 3, 20, 0.08, {}}, {"10 x 2 s", 10, 2, 0.15, {}}};
    bool met = true;
    EncodeSettings settings;
    const EncodeSnapshot snapshot = settings.snapshot_encode();
    for (Batch& batch : batches) {
        make_batch(engine.paths().ffmpeg_path,
                   QDir(root).filePath(QStringLiteral("batch%1").arg(batch.clips)), batch);
        double best_ratio = 1e9;
        double best_encode = 0.0;
        double best_receipt = 0.0;
        for (int r = 0; r < repetitions; ++r) {
            double encode = 0.0;
            double receipt = 0.0;
            for (const QString& source : std::as_const(batch.sources)) {
                const Timed timed =
                    engine.attempt(snapshot, source, QDir(root).filePath("receipt_out"));
                if (!timed.result.quality.receipt)
                    std::fprintf(stderr, "no receipt for %s: %s\n", qPrintable(source),
                                 qPrintable(timed.result.quality.not_measured));
                encode += timed.search + timed.encode;
                receipt += timed.receipt;
            }
            if (receipt / encode < best_ratio) {
                best_ratio = receipt / encode;
                best_encode = encode;
                best_receipt = receipt;
            }
        }
        met = met && best_ratio <= batch.limit;
        std::printf("  %-14s %10.2f %10.2f %7.1f%% %7.0f%% %s\n", batch.label, best_encode,
                    best_receipt, best_ratio * 100.0, batch.limit * 100.0,
                    best_ratio <= batch.limit ? "met" : "NOT MET");
    }
    return met;
}

// ----------------------------------------------------------------- target

struct Source {
    const char* name;
    QString graph; // lavfi source, 480x270, 30 fps, 20 s
    QString file;
};

std::vector<Source> make_sources(const QString& ffmpeg, const QString& folder)
{
    std::vector<Source> sources{
        {"still",
         "mandelbrot=s=480x270:r=30,trim=end_frame=1,loop=loop=599:size=1,"
         "setpts=N/30/TB",
         {}},
        {"screencast", "testsrc2=s=480x270:r=30:d=20", {}},
        {"grainy", "gradients=s=480x270:r=30:d=20:speed=0.02,noise=alls=12:allf=t+u", {}},
        {"fast motion", "mandelbrot=s=480x270:r=30:end_scale=0.0001,trim=duration=20", {}},
    };
    QDir().mkpath(folder);
    for (Source& source : sources) {
        source.file = QDir(folder).filePath(QString::fromLatin1(source.name).replace(' ', '_')
                                            + QStringLiteral(".mkv"));
        run_ok(ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", source.graph, "-c:v", "libx264",
                        "-preset", "veryfast", "-crf", "12", "-pix_fmt", "yuv420p", source.file});
    }
    return sources;
}

// The whole output against the whole source.
double full_ssim(const QString& ffmpeg, const QString& output, const QString& source)
{
    QualityRecipe recipe;
    recipe.frame_rate = QStringLiteral("30"); // every source here is 30 fps
    const QStringList cmd =
        quality_command(ffmpeg, {output, 0.0, {{0.0, 1e6}}}, {source, 0.0, {{0.0, 1e6}}}, recipe);
    ToolOptions options;
    options.merge_stderr = true;
    const ToolRun run = run_tool(cmd.first(), cmd.mid(1), options);
    const std::optional<QualityReading> reading = parse_quality_lines(split_lines(run.out));
    return reading ? reading->ssim : 0.0;
}

struct Point {
    double ssim = 0.0; // mean over the sources
    double bytes = 0.0;
};

// The fixed CRF's total size at a mean SSIM, between the two CRFs around it
// (the logarithm of the size taken as straight in the SSIM's decibels).
std::optional<double> size_at(const std::vector<Point>& curve, double ssim)
{
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
        const Point& a = curve[i];
        const Point& b = curve[i + 1];
        if ((a.ssim - ssim) * (b.ssim - ssim) <= 0.0 && a.ssim != b.ssim) {
            const double t = (ssim_decibels(ssim) - ssim_decibels(a.ssim))
                             / (ssim_decibels(b.ssim) - ssim_decibels(a.ssim));
            return std::exp(std::log(a.bytes) + t * (std::log(b.bytes) - std::log(a.bytes)));
        }
    }
    return std::nullopt;
}

bool target_part(Engine& engine, const QString& root)
{
    const QString ffmpeg = engine.paths().ffmpeg_path;
    const std::vector<Source> sources = make_sources(ffmpeg, QDir(root).filePath("sources"));
    const QString out = QDir(root).filePath("target_out");
    const std::vector<double> targets{0.95, 0.98};

    std::printf("\nTarget accuracy (libx265 fast, 480x270, 20 s; search on samples)\n");
    std::printf("  %-12s %6s %6s %8s %8s %8s %8s %8s %7s\n", "source", "target", "CRF", "samples",
                "full", "diff", "search s", "encode s", "search");
    int within = 0;
    int rows = 0;
    double worst_search = 0.0;
    double search_total = 0.0;
    double encode_total = 0.0;
    std::map<double, Point> target_points;
    for (const double target : targets) {
        Point& point = target_points[target];
        for (const Source& source : sources) {
            EncodeSettings settings;
            settings.rate_control.set(RateControl::TargetQuality);
            settings.target_ssim.set(target);
            settings.measure_quality.set(false);
            const Timed timed = engine.attempt(settings.snapshot_encode(), source.file, out);
            if (!timed.result.output_path) {
                std::printf("  %-12s %6.3f failed\n", source.name, target);
                ++rows;
                continue;
            }
            const CrfChoice crf = timed.result.quality.crf.value_or(CrfChoice{});
            const double ssim = full_ssim(ffmpeg, *timed.result.output_path, source.file);
            const double diff = ssim - target;
            const bool ok = std::fabs(diff) <= 0.005;
            within += ok ? 1 : 0;
            ++rows;
            const double share = timed.search / timed.encode;
            worst_search = std::max(worst_search, share);
            search_total += timed.search;
            encode_total += timed.encode;
            point.ssim += ssim / static_cast<double>(sources.size());
            point.bytes += static_cast<double>(QFileInfo(*timed.result.output_path).size());
            std::printf("  %-12s %6.3f %6s %8.4f %8.4f %+8.4f %8.2f %8.2f %6.0f%% %s\n",
                        source.name, target, qPrintable(crf_value_text(crf.crf)), crf.sample_ssim,
                        ssim, diff, timed.search, timed.encode, share * 100.0,
                        ok ? "" : "(outside ±0.005)");
            std::fflush(stdout);
        }
    }
    const double share_within = rows > 0 ? static_cast<double>(within) / rows : 0.0;
    const double search_share = encode_total > 0 ? search_total / encode_total : 0.0;
    std::printf("  within ±0.005: %d of %d rows (%.0f%%; target at least 90%%) %s\n", within, rows,
                share_within * 100.0, share_within >= 0.9 ? "met" : "NOT MET");
    std::printf("  search / full encode: %.0f%% overall, %.0f%% at worst (target at most 40%%) "
                "%s\n",
                search_share * 100.0, worst_search * 100.0,
                worst_search <= 0.4 ? "met"
                                    : (search_share <= 0.4 ? "met overall only" : "NOT MET"));

    std::printf("\nSavings against a fixed CRF at equal mean SSIM (4 sources)\n");
    std::vector<Point> curve;
    for (const int crf : {18, 26, 34, 42}) {
        EncodeSettings settings;
        settings.measure_quality.set(false);
        settings.quality.set(std::clamp(crf, 16, 32));
        EncodeSnapshot snapshot = settings.snapshot_encode();
        snapshot.plan.crf = crf; // beyond the slider's ends, as the command line may not go
        Point point;
        for (const Source& source : sources) {
            const Timed timed = engine.attempt(snapshot, source.file, out);
            if (!timed.result.output_path)
                continue;
            point.ssim += full_ssim(ffmpeg, *timed.result.output_path, source.file)
                          / static_cast<double>(sources.size());
            point.bytes += static_cast<double>(QFileInfo(*timed.result.output_path).size());
        }
        std::printf("  fixed CRF %2d: mean SSIM %.4f, total %s\n", crf, point.ssim,
                    qPrintable(format_size(static_cast<long long>(point.bytes))));
        curve.push_back(point);
    }
    bool savings = true;
    for (const auto& [target, point] : target_points) {
        const std::optional<double> fixed = size_at(curve, point.ssim);
        std::printf("  target %.2f: mean SSIM %.4f, total %s; fixed CRF at that SSIM: %s %s\n",
                    target, point.ssim,
                    qPrintable(format_size(static_cast<long long>(point.bytes))),
                    fixed ? qPrintable(format_size(static_cast<long long>(*fixed)))
                          : "outside the fixed CRFs",
                    fixed ? (point.bytes <= *fixed ? "(target mode not larger: met)"
                                                   : "(target mode larger: NOT MET)")
                          : "");
        if (fixed && point.bytes > *fixed)
            savings = false;
    }
    return share_within >= 0.9 && worst_search <= 0.4 && savings;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const int repetitions = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    const QString part = args.size() > 2 ? args[2] : QStringLiteral("all");
    QTemporaryDir root;
    Engine engine(QCoreApplication::applicationDirPath());
    bool met = true;
    if (part == QLatin1String("receipt") || part == QLatin1String("all"))
        met = receipt_part(engine, root.path(), repetitions) && met;
    if (part == QLatin1String("target") || part == QLatin1String("all"))
        met = target_part(engine, root.path()) && met;
    std::printf("\n%s\n", met ? "All targets met." : "Some targets not met (see above).");
    return met ? 0 : 1;
}
