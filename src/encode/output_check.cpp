/*
 * Decides whether an encode's output may take its final name. finish_output leads the partial file
 * through its steps in turn: end the clip's subtitles, probe, decode one frame, compare the
 * length, rename. The first failure logs its reason and removes the file. The small functions
 * before it hold the rules and pick the telling line from ffmpeg's messages. full_decode_problem
 * is a separate check that reads a whole output and does not move or remove it.
 */
#include "encode/output_check.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/file_system.h"
#include "media/library_probe.h"
#include "media/probe.h"
#include "media/subtitle_cut.h"
#include "media/tool_runner.h"

namespace kestu {

namespace {
// Decoding the first frame of even a large output takes well under this.
constexpr std::chrono::seconds DECODE_CHECK_TIMEOUT{60};
constexpr std::chrono::seconds OUTPUT_PROBE_TIMEOUT{30};

// Takes a JSON number or a numeric string, since ffprobe writes durations as strings such as
// "12.500000". "N/A", 0 and negative values give nothing.
std::optional<double> positive_seconds(const QJsonValue& value)
{
    bool ok = false;
    const double seconds =
        value.isDouble() ? (ok = true, value.toDouble()) : value.toString().toDouble(&ok);
    // Written as a negation so that NaN, for which "> 0.0" is false, is refused too.
    if (!ok || !(seconds > 0.0))
        return std::nullopt;
    return seconds;
}

std::optional<QJsonObject> first_video_stream(const QJsonObject& probe)
{
    for (const QJsonValue& entry : probe.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("video"))
            return stream;
    }
    return std::nullopt;
}

// Lines ffmpeg writes after the real reason, saying only that it failed.
bool is_generic_failure(const QString& line)
{
    // Anchored at the start, so a line that mentions one of these phrases further on is not passed
    // over; only the last alternative allows text before it.
    static const QRegularExpression generic(
        QStringLiteral("^(Conversion failed!|Exiting normally|Error initializing output stream"
                       "|Could not write header for output file|Error while opening encoder"
                       "|Error opening output files?|Error initializing complex filters"
                       "|Error while filtering|Error closing logfile"
                       "|.*frames left in the queue on closing)"),
        QRegularExpression::CaseInsensitiveOption);
    return generic.match(line).hasMatch();
}

bool reads_as_error(const QString& line)
{
    static const QRegularExpression error(
        QStringLiteral("error|invalid|fail|not supported|unsupported|are supported|no such"
                       "|cannot|can't|could not|unable|denied|not found|unknown|incorrect"
                       "|no space|read-only|must be|too (many|few|large|small|long)"
                       "|unrecognized|not allowed|not implemented|does not|doesn't|mismatch"),
        QRegularExpression::CaseInsensitiveOption);
    return error.match(line).hasMatch();
}

QString without_addresses(QString line)
{
    // "[mp4 @ 0x5f3a] Invalid argument" becomes "[mp4] Invalid argument".
    static const QRegularExpression address(QStringLiteral(" @ 0x[0-9a-fA-F]+\\]"));
    return line.replace(address, QStringLiteral("]"));
}
} // namespace

std::optional<double> probed_duration(const QJsonObject& full_probe)
{
    if (const auto seconds = positive_seconds(
            full_probe.value(QLatin1String("format")).toObject().value(QLatin1String("duration"))))
        return seconds;
    if (const auto video = first_video_stream(full_probe))
        return positive_seconds(video->value(QLatin1String("duration")));
    return std::nullopt;
}

std::optional<QString> output_problem(const QJsonObject& full_probe)
{
    // Must come first: an empty probe has no streams either, and would be reported as lacking
    // video.
    if (full_probe.isEmpty())
        return QStringLiteral("ffprobe cannot read the output");
    if (!first_video_stream(full_probe))
        return QStringLiteral("the output holds no video stream");
    if (!probed_duration(full_probe))
        return QStringLiteral("the output has no playing time");
    return std::nullopt;
}

double expected_output_duration(double source_duration, const std::optional<ClipRange>& clip)
{
    return encoded_length(source_duration, clip).value_or(0.0);
}

bool clip_starts_past_end(const ClipRange& clip, double source_duration)
{
    // An unknown source length, given as 0, never counts as passed. A start equal to the length
    // does: 60 s into a 60 s source leaves nothing.
    return source_duration > 0.0 && clip.start > 0.0 && clip.start >= source_duration;
}

// Both limits must be met, so rounding does not flag short clips. Of 2 s expected, 1.6 s passes
// and 1.5 s does not; of 100 s, 80 s passes and 79 s does not.
bool much_shorter(double expected, double actual)
{
    // A fifth less, and at least half a second less, than the source should give.
    return expected - actual >= 0.5 && actual < expected * 0.8;
}

// The 2 s floor spares short outputs: 5.5 s for an expected 4 s is over a quarter longer, yet
// passes. For 100 s the quarter decides, and 126 s is too long.
bool much_longer(double expected, double actual)
{
    return actual - expected >= 2.0 && actual > expected * 1.25;
}

// The margin is 1 s up to 50 s expected and 2% beyond that, so 12 s either way for 600 s.
bool length_matches(double expected, double actual)
{
    return std::abs(actual - expected) <= std::max(1.0, expected * 0.02);
}

QString ffmpeg_error_line(const QStringList& lines)
{
    QString generic;
    // Searched from the end. Given "out.mp4: No space left on device" and then "Conversion
    // failed!", the second is set aside and the first is returned.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const QString line = it->trimmed();
        if (line.isEmpty() || is_progress_line(line))
            continue;
        // Tested before reads_as_error, which would accept "Conversion failed!" for its "fail".
        if (is_generic_failure(line)) {
            if (generic.isEmpty())
                generic = line;
            continue;
        }
        if (reads_as_error(line))
            return without_addresses(line);
    }
    return without_addresses(generic);
}

bool is_lasting_failure(const QString& line)
{
    static const QRegularExpression lasting(
        QStringLiteral(
            "File name too long|Permission denied|No such file or directory"
            "|No space left on device|Read-only file system|Disk quota exceeded|Not a directory"),
        QRegularExpression::CaseInsensitiveOption);
    return lasting.match(line).hasMatch();
}

QString seconds_text(double seconds)
{
    return QString::number(seconds, 'f', 2) + QStringLiteral(" s");
}

namespace {
// What is wrong with the first frame of a file's video, as the Status Log
// says it; "" when it decodes. FFmpeg's libraries decode it in this process;
// ffmpeg itself when they cannot open the file.
QString first_frame_problem(const EncodeEnv& env, const QString& file)
{
    const FirstFrameCheck check = decode_first_frame(file, DECODE_CHECK_TIMEOUT);
    // Only a file the libraries cannot open goes on to ffmpeg; for any other outcome the problem
    // text alone decides.
    if (check.outcome != LibraryProbe::Outcome::CannotOpen) {
        if (check.problem.isEmpty())
            return {};
        env.debug(check.problem);
        return QStringLiteral("the output's video cannot be decoded: %1").arg(check.problem);
    }
    env.debug(QStringLiteral("In-process decode cannot open %1: %2; asking ffmpeg")
                  .arg(file, check.problem));
    ToolOptions options;
    // With "-v error" and the null output, ffmpeg's text is its error messages, so merging stderr
    // collects them in decode.out.
    options.merge_stderr = true;
    options.timeout = DECODE_CHECK_TIMEOUT;
    const ToolRun decode =
        run_tool(env.tools.ffmpeg_path,
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                  QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:v:0"),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")},
                 options);
    const QStringList lines = split_lines(decode.out);
    for (const QString& line : lines)
        env.debug(line);
    // Exit status 0 is not enough: ffmpeg can report a decoding error and still end normally, so
    // any text counts as a problem.
    if (decode.succeeded() && decode.out.trimmed().isEmpty())
        return {};
    const QString said = ffmpeg_error_line(lines);
    return said.isEmpty() ? QStringLiteral("the output's video cannot be decoded")
                          : QStringLiteral("the output's video cannot be decoded: %1").arg(said);
}
} // namespace

EncodeResult finish_output(const EncodeEnv& env, const FinishRequest& r)
{
    // Ends the attempt: the partial file is removed here, so no later step may use it and the
    // result must be returned.
    const auto fail = [&](const QString& problem) {
        env.log(r.ffmpeg_said.isEmpty() ? QStringLiteral("%1 – %2").arg(r.failure_start, problem)
                                        : QStringLiteral("%1 – %2; ffmpeg said: %3")
                                              .arg(r.failure_start, problem, r.ffmpeg_said));
        remove_partial_output(env, r.partial_file);
        return EncodeResult::failed();
    };

    // Done before the probe because it changes the file; the checks below must see it as it will
    // be delivered.
    if (r.subtitles_end) {
        if (const QString problem = end_subtitles_at(r.partial_file, *r.subtitles_end);
            !problem.isEmpty())
            return fail(
                QStringLiteral("its subtitles cannot be ended with the clip: %1").arg(problem));
    }

    const MediaProbe probe(env.tools.ffprobe_path, env.debug);
    const QJsonObject output_probe = probe.ffprobe_full_info(r.partial_file, OUTPUT_PROBE_TIMEOUT);
    if (const std::optional<QString> problem = output_problem(output_probe))
        return fail(*problem);

    // A stream can look right to the probe and still not decode (a codec the
    // container cannot tag, say): decoding its first frame proves it plays.
    if (const QString problem = first_frame_problem(env, r.partial_file); !problem.isEmpty())
        return fail(problem);

    // An output far longer than its source has something stretching its
    // timeline past the picture; players show it as frozen or black.
    const std::optional<double> expected =
        r.source_duration ? std::optional(expected_output_duration(*r.source_duration, r.clip))
                          : std::nullopt;
    const std::optional<double> actual = probed_duration(output_probe);
    if (expected && actual && much_longer(*expected, *actual))
        return fail(QStringLiteral("the output lasts %1, but %2 were expected")
                        .arg(seconds_text(*actual), seconds_text(*expected)));

    // Moved only after the checks that can refuse it. If the final path is already taken, the new
    // output is given up and the existing file stays.
    const QString error = rename_no_replace(r.partial_file, r.output_file);
    if (!error.isEmpty()) {
        EncodeResult failed = fail(
            QStringLiteral("cannot move the finished output to %1: %2").arg(r.output_file, error));
        failed.no_retry = is_lasting_failure(error);
        return failed;
    }

    // Logged after the move, so a failed attempt does not also warn. A short output is no failure,
    // since the source itself may end early: 70 s of an expected 100 s is kept.
    if (expected) {
        if (actual && much_shorter(*expected, *actual))
            env.log(QStringLiteral("⚠️ %1: the output lasts %2, but %3 were expected; the "
                                   "source may be damaged or cut short.")
                        .arg(r.file, seconds_text(*actual), seconds_text(*expected)));
    }
    EncodeResult done = EncodeResult::done(r.output_file);
    done.output_probe = output_probe;
    return done;
}

QString full_decode_problem(const EncodeEnv& env, const QString& output_file)
{
    ToolJob decode(env, {QStringLiteral("💥 Force stop during the output's check – killing "
                                        "ffmpeg."),
                         false});
    QString error;
    // "0:a?" lets a file without audio pass, while "0:v" makes ffmpeg fail when there is no video.
    // Without a frame limit, both are decoded to the end.
    if (!decode.start({env.tools.ffmpeg_path, QStringLiteral("-nostdin"), QStringLiteral("-v"),
                       QStringLiteral("error"), QStringLiteral("-i"), output_file,
                       QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                       QStringLiteral("0:a?"), QStringLiteral("-f"), QStringLiteral("null"),
                       QStringLiteral("-")},
                      &error))
        return error;
    const ToolJobOutcome outcome = decode.run();
    // Asked first, because the exit status of a killed ffmpeg would otherwise be reported as a
    // decoding problem.
    if (outcome.killed)
        return QStringLiteral("the check was stopped");
    const QString said = ffmpeg_error_line(outcome.last_lines);
    if (outcome.exit_code != 0)
        return said.isEmpty()
                   ? QStringLiteral("ffmpeg ended with exit status %1").arg(outcome.exit_code)
                   : said;
    // Text printed with exit status 0 is still a problem. When no line reads as an error, the last
    // one printed is given instead.
    if (!outcome.last_lines.isEmpty())
        return said.isEmpty() ? outcome.last_lines.last() : said;
    return {};
}

} // namespace kestu
