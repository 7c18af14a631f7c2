/*
 * Asks a media file for its container, first video stream, details or length, and turns the
 * answers into summaries and short source descriptions. Each question goes first through
 * read_in_process, which answers with the libraries, and an ffprobe process is started only when
 * that gives nothing. The helpers in the unnamed namespace report trouble by throwing
 * ProbeFailure, which the public methods that call them catch and turn into an empty result or a
 * failure text. The conversions at the end go from a summary to a description and back, and
 * unchanged_since tells whether kept details still fit the file on disk.
 */
#include "media/probe.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

#include "base/shared_text.h"
#include "base/text_format.h"
#include "media/library_probe.h"
#include "media/tool_runner.h"

namespace kestu {

namespace {

// A failure inside the summary probe, described for its Debug Log line.
struct ProbeFailure {
    QString what;
};

// Whole number from a JSON value as ffprobe writes them: numbers, or decimal
// text for bit rates.
long long whole_number(const QJsonValue& value, const char* name)
{
    // A missing key counts as 0, meaning not reported. A JSON null is not undefined, so it falls
    // through every branch and throws.
    if (value.isUndefined())
        return 0;
    if (value.isDouble()) {
        // The fraction is cut off towards zero, so 2.9 gives 2.
        const double number = value.toDouble();
        if (std::isfinite(number))
            return static_cast<long long>(std::trunc(number));
    } else if (value.isString()) {
        // The text must be a whole number from end to end: "1500000" gives 1500000, while "N/A" or
        // "1.5" leaves ok false and reaches the throw.
        bool ok = false;
        const long long number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    } else if (value.isBool()) {
        return value.toBool() ? 1 : 0;
    }
    // Putting the value in a one-element array lets QJsonDocument print a value of whatever type,
    // so the message shows it in brackets, such as ["N/A"].
    throw ProbeFailure{
        QStringLiteral("%1 is not a whole number: %2")
            .arg(QLatin1String(name),
                 QString::fromUtf8(
                     QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)))};
}

// Gives text for a value of whatever type and does not throw. The fallback serves only a missing
// key; an empty string in the document is returned as it is.
QString text_of(const QJsonValue& value, const QString& fallback)
{
    if (value.isUndefined())
        return fallback;
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble());
    // QJsonDocument holds only arrays and objects at its top, so the value is wrapped in an array
    // and the brackets are cut off again: [true] becomes true.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

// Accepts only a JSON object at the top level. Empty output counts as a parse error, and a bare
// array is refused, so callers can look up keys without checking the type first.
QJsonObject parse_object(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw ProbeFailure{QStringLiteral("output is not JSON: %1").arg(error.errorString())};
    if (!document.isObject())
        throw ProbeFailure{QStringLiteral("output is not a JSON object")};
    return document.object();
}

// The library's reading of the file, or nothing when it cannot open it, in
// which case ffprobe is asked instead and the Debug Log says so. A time-out
// is the caller's to report: ffprobe would wait on the same file.
std::optional<LibraryProbe> read_in_process(const QString& filepath,
                                            std::chrono::milliseconds timeout, bool chapters,
                                            const DebugFn& debug)
{
    // An empty file holds nothing any reader could find: it is judged by its
    // size alone, and neither the libraries nor ffprobe are asked (a folder
    // of empty files would start a process each).
    if (const QFileInfo info(filepath); info.isFile() && info.size() == 0) {
        LibraryProbe empty;
        // Sharing this outcome with unreadable files lets callers treat both as failures. Since
        // the check further down turns every other CannotOpen into nothing, a caller that receives
        // this outcome from here knows the file was empty.
        empty.outcome = LibraryProbe::Outcome::CannotOpen;
        empty.reason = QStringLiteral("the file is empty");
        return empty;
    }
    LibraryProbe probe = probe_with_library(filepath, timeout, chapters);
    // A time-out passes through here along with a successful reading, so only a file the libraries
    // could not open goes on to ffprobe.
    if (probe.outcome != LibraryProbe::Outcome::CannotOpen)
        return probe;
    debug(QStringLiteral("In-process probe cannot open %1: %2; asking ffprobe")
              .arg(filepath, probe.reason));
    return std::nullopt;
}

// The summary probe's document as ffprobe gives it for "-select_streams v:0":
// the container and the first video stream.
QJsonObject first_video_only(QJsonObject document)
{
    // Stays empty when no stream is video. The empty list still replaces the old one, and
    // ffprobe_info reports it as "no video stream". With audio, video, video as input, only the
    // second entry is kept.
    QJsonArray selected;
    for (const QJsonValue& stream : document.value(QLatin1String("streams")).toArray()) {
        if (stream.toObject().value(QLatin1String("codec_type")).toString()
            == QLatin1String("video")) {
            selected.append(stream);
            break;
        }
    }
    document.insert(QStringLiteral("streams"), selected);
    return document;
}

QString seconds_of(std::chrono::milliseconds timeout)
{
    // Dividing as a double keeps fractions: 30000 ms reads "30" and 1500 ms reads "1.5".
    return QString::number(static_cast<double>(timeout.count()) / 1000.0);
}

// Shared by the library path and the ffprobe path, so both word a time-out alike. Being noreturn,
// it lets the callers go on as if the run had finished in time.
[[noreturn]] void throw_timed_out(const QString& filepath, std::chrono::milliseconds timeout)
{
    throw ProbeFailure{
        QStringLiteral("timed out after %1 seconds on %2").arg(seconds_of(timeout), filepath)};
}

// The container and the first video stream, in ffprobe's JSON form.
QJsonObject summary_document(const QString& ffprobe, const DebugFn& debug, const QString& filepath,
                             std::chrono::milliseconds timeout)
{
    // Both outcomes that bring no document throw before first_video_only is reached, so the
    // document is used only after a reading. Chapters are not asked for because the summary has no
    // use for them.
    if (const auto in_process = read_in_process(filepath, timeout, false, debug)) {
        if (in_process->outcome == LibraryProbe::Outcome::TimedOut)
            throw_timed_out(filepath, timeout);
        if (in_process->outcome == LibraryProbe::Outcome::CannotOpen)
            throw ProbeFailure{QStringLiteral("%1: %2").arg(filepath, in_process->reason)};
        return first_video_only(in_process->document);
    }
    // Reached only when the libraries could not open the file. The time-out starts afresh here, so
    // the two attempts together can take longer than the one given.
    ToolOptions options;
    options.timeout = timeout;
    const ToolRun run =
        run_tool(ffprobe,
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                  QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                  QStringLiteral("format=format_name,bit_rate,duration:stream="
                                 "codec_name,width,height,bit_rate,pix_fmt"),
                  QStringLiteral("-of"), QStringLiteral("json"), filepath},
                 options);
    // The order matters: the exit status and the output mean something only for a process that
    // started and ended by itself.
    if (!run.started)
        throw ProbeFailure{run.error};
    if (run.timed_out)
        throw_timed_out(filepath, timeout);
    // ffprobe prints an empty document for a file it cannot read; its
    // exit status and its own words tell.
    if (run.exit_code != 0) {
        // Only the last line of the error output is kept. Trimming comes first because a trailing
        // newline would otherwise make the last section empty.
        const QString said = QString::fromUtf8(run.err).trimmed().section(u'\n', -1);
        throw ProbeFailure{said.isEmpty()
                               ? QStringLiteral("ffprobe ended with exit status %1 on %2")
                                     .arg(run.exit_code)
                                     .arg(filepath)
                               : said};
    }
    return parse_object(run.out);
}
} // namespace

std::optional<MediaSummary> MediaProbe::ffprobe_info(const QString& filepath,
                                                     std::chrono::milliseconds timeout) const
{
    // Every ProbeFailure from the document, the shape checks or the number conversions ends in the
    // one handler below, so a single malformed field costs the whole summary. Only the length is
    // exempt.
    try {
        const QJsonObject document = summary_document(m_ffprobe, m_debug, filepath, timeout);

        QJsonObject stream;
        // A document without the key passes with an empty stream, which gives an empty codec and a
        // size of 0 by 0. A list that is present but empty is a failure.
        if (document.contains(QLatin1String("streams"))) {
            const QJsonValue streams = document.value(QLatin1String("streams"));
            if (!streams.isArray())
                throw ProbeFailure{QStringLiteral("streams is not a list")};
            if (streams.toArray().isEmpty())
                throw ProbeFailure{QStringLiteral("no video stream in %1").arg(filepath)};
            const QJsonValue first = streams.toArray().first();
            if (!first.isObject())
                throw ProbeFailure{QStringLiteral("stream entry is not an object")};
            stream = first.toObject();
        }
        // A missing container entry is tolerated and reads as an empty object, so the bit rate
        // becomes 0 and the format "Unknown".
        const QJsonValue format_value = document.value(QLatin1String("format"));
        if (!format_value.isUndefined() && !format_value.isObject())
            throw ProbeFailure{QStringLiteral("format is not an object")};
        const QJsonObject format = format_value.toObject();

        MediaSummary summary;
        summary.codec = shared_text(text_of(stream.value(QLatin1String("codec_name")), QString()));
        summary.width = whole_number(stream.value(QLatin1String("width")), "width");
        summary.height = whole_number(stream.value(QLatin1String("height")), "height");
        // This is the container's overall bit rate, not the video stream's own.
        summary.bitrate = whole_number(format.value(QLatin1String("bit_rate")), "bit_rate");
        summary.format = shared_text(
            text_of(format.value(QLatin1String("format_name")), QStringLiteral("Unknown")));
        // Only an estimate rides on the length, so a missing or odd one is
        // left out rather than failing the probe.
        bool length_ok = false;
        // The length is expected as text. A missing value or one of another type becomes an empty
        // string, which fails the conversion and leaves length_ok false.
        const double length =
            format.value(QLatin1String("duration")).toString().toDouble(&length_ok);
        // Zero and negative lengths are treated as unknown, so a duration that is set is above
        // zero.
        if (length_ok && length > 0.0)
            summary.duration = length;
        summary.pix_fmt = shared_text(text_of(stream.value(QLatin1String("pix_fmt")), QString()));
        return summary;
    } catch (const ProbeFailure& failure) {
        m_debug(QStringLiteral("ffprobe_info error: %1").arg(failure.what));
        return std::nullopt;
    }
}

DetailsProbe MediaProbe::probe_details(const QString& filepath,
                                       std::chrono::milliseconds timeout) const
{
    // Starts with neither details nor a failure; each path below fills in one of the two, and
    // final stays false unless a path sets it.
    DetailsProbe probe;
    if (const auto in_process = read_in_process(filepath, timeout, true, m_debug)) {
        // After a time-out final stays false, so the caller may ask again. CannotOpen can only
        // mean an empty file here, as read_in_process hands other unreadable files on to ffprobe.
        if (in_process->outcome == LibraryProbe::Outcome::Read)
            probe.details = source_details_from(in_process->document);
        else
            probe.failure = in_process->reason;
        // Only an empty file is given up on here: no attempt reads more.
        probe.final = in_process->outcome == LibraryProbe::Outcome::CannotOpen;
        if (!probe.failure.isEmpty())
            m_debug(QStringLiteral("probe_details error: %1: %2").arg(filepath, probe.failure));
        return probe;
    }
    ToolOptions options;
    options.timeout = timeout;
    const ToolRun run =
        run_tool(m_ffprobe,
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                  QStringLiteral("json"), QStringLiteral("-show_format"),
                  QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"), filepath},
                 options);
    if (!run.started) {
        probe.failure = run.error;
    } else if (run.timed_out) {
        probe.failure = QStringLiteral("ffprobe timed out after %1 seconds")
                            .arg(static_cast<double>(timeout.count()) / 1000.0);
    } else if (run.exit_code != 0) {
        // ffprobe's own words, without the path it starts them with.
        QString said = QString::fromUtf8(run.err).trimmed().section(u'\n', -1).trimmed();
        // The log line below names the file itself, so with the prefix cut off the path does not
        // appear twice.
        const QString prefix = filepath + QStringLiteral(": ");
        if (said.startsWith(prefix))
            said = said.mid(prefix.size());
        probe.failure = said.isEmpty()
                            ? QStringLiteral("ffprobe ended with exit status %1").arg(run.exit_code)
                            : said;
        // Only a positive exit status counts as ffprobe's own verdict on the file. A negative one
        // leaves final false, so another attempt remains open.
        probe.final = run.exit_code > 0;
    } else {
        // Output that cannot be parsed becomes a failure text but is not final, unlike an error
        // ffprobe reported itself.
        try {
            probe.details = source_details_from(parse_object(run.out));
        } catch (const ProbeFailure& failure) {
            probe.failure = failure.what;
        }
    }
    if (!probe.failure.isEmpty())
        m_debug(QStringLiteral("probe_details error: %1: %2").arg(filepath, probe.failure));
    return probe;
}

QJsonObject MediaProbe::ffprobe_full_info(const QString& filepath,
                                          std::chrono::milliseconds timeout) const
{
    // An empty file ends here too, with the document read_in_process left unfilled, so no process
    // is started for it.
    if (const auto in_process = read_in_process(filepath, timeout, false, m_debug))
        return in_process->document; // empty after a time-out
    ToolOptions options;
    options.timeout = timeout;
    const ToolRun run =
        run_tool(m_ffprobe,
                 {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                  QStringLiteral("json"), QStringLiteral("-show_format"),
                  QStringLiteral("-show_streams"), filepath},
                 options);
    // The exit status is not consulted: a file ffprobe cannot read yields an empty document, which
    // parses to the same empty object a failure returns.
    if (!run.started || run.timed_out)
        return {};
    try {
        return parse_object(run.out);
    } catch (const ProbeFailure&) {
        return {};
    }
}

std::optional<double> MediaProbe::get_video_duration(const QString& filepath,
                                                     std::chrono::milliseconds first_timeout,
                                                     std::chrono::milliseconds retry_timeout) const
{
    // Not const, because a retry after a time-out replaces the result and the checks below must
    // see the new one.
    if (auto in_process = read_in_process(filepath, first_timeout, false, m_debug)) {
        if (in_process->outcome == LibraryProbe::Outcome::TimedOut) {
            m_debug(
                QStringLiteral("ffprobe duration timed out for %1, retrying with longer timeout...")
                    .arg(filepath));
            // The retry goes straight to the library, so a file that cannot be opened this time
            // ends in nothing rather than in a question to ffprobe. With the default time-outs the
            // two waits can add up to 75 seconds.
            in_process = probe_with_library(filepath, retry_timeout, false);
            if (in_process->outcome != LibraryProbe::Outcome::Read) {
                m_debug(QStringLiteral("ffprobe still failed on retry for %1: %2")
                            .arg(filepath, in_process->reason));
                return std::nullopt;
            }
        }
        if (in_process->outcome == LibraryProbe::Outcome::CannotOpen) {
            m_debug(QStringLiteral("No duration for %1: %2").arg(filepath, in_process->reason));
            return std::nullopt;
        }
        // What ffprobe prints for this question, "N/A" when the container
        // has no length.
        const QJsonValue seconds = in_process->document.value(QLatin1String("format"))
                                       .toObject()
                                       .value(QLatin1String("duration"));
        // Passing "N/A" on lets duration_from_text log and reject a missing length just as it does
        // ffprobe's own "N/A".
        return duration_from_text(seconds.isString() ? seconds.toString() : QStringLiteral("N/A"),
                                  filepath);
    }
    // The output options drop the section wrappers and the key, leaving the bare value, such as
    // 12.48, that duration_from_text can convert. The list is kept because the retry reuses it.
    const QStringList args{QStringLiteral("-v"),
                           QStringLiteral("error"),
                           QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration"),
                           QStringLiteral("-of"),
                           QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                           filepath};
    ToolOptions options;
    options.timeout = first_timeout;
    ToolRun run = run_tool(m_ffprobe, args, options);
    // Only a time-out earns a second run. A process that did not start is reported at once, since
    // waiting longer would not help it.
    if (run.timed_out) {
        m_debug(QStringLiteral("ffprobe duration timed out for %1, retrying with longer timeout...")
                    .arg(filepath));
        options.timeout = retry_timeout;
        run = run_tool(m_ffprobe, args, options);
        if (!run.started || run.timed_out) {
            m_debug(QStringLiteral("ffprobe still failed on retry for %1: %2")
                        .arg(filepath, run.error));
            return std::nullopt;
        }
    } else if (!run.started) {
        m_debug(QStringLiteral("Error running ffprobe for duration on %1: %2")
                    .arg(filepath, run.error));
        return std::nullopt;
    }
    // Checks whichever run came last, the first or the retry.
    if (run.exit_code != 0) {
        m_debug(QStringLiteral("ffprobe failed with code %1: %2")
                    .arg(run.exit_code)
                    .arg(QString::fromUtf8(run.err)));
        return std::nullopt;
    }
    return duration_from_text(QString::fromUtf8(run.out), filepath);
}

std::optional<double> MediaProbe::duration_from_text(const QString& text,
                                                     const QString& filepath) const
{
    const QString output = text.trimmed();
    // Empty output gives nothing without a log line, while text that is not a number is logged
    // below.
    if (output.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double seconds = output.toDouble(&ok);
    if (!ok) {
        m_debug(QStringLiteral("ffprobe returned non-numeric duration for %1: %2")
                    .arg(filepath, quoted_literal(output)));
        return std::nullopt;
    }
    return seconds;
}

SourceInfo source_info_from(const std::optional<MediaSummary>& summary)
{
    SourceInfo info;
    // The untouched default description stands for a failed probe, and summary_from recognises it
    // by its res text.
    if (!summary)
        return info;
    info.codec = shared_text(summary->codec);
    // An unknown size is written as "0x0", which keeps a readable file without a size apart from a
    // failed probe.
    info.res = shared_text(QStringLiteral("%1x%2").arg(summary->width).arg(summary->height));
    if (summary->bitrate != 0) {
        // Rounded down, also for the odd negative value.
        long long k = summary->bitrate / 1000;
        // Integer division cuts towards zero, so a negative rate with a remainder needs one more
        // step down: -1500 gives -1, then -2. A positive 1999 stays at 1.
        if (summary->bitrate < 0 && summary->bitrate % 1000 != 0)
            --k;
        info.bitrate_k = k;
    }
    // ffprobe lists every name a container goes by; only the first is kept, so "mov,mp4,m4a"
    // becomes "mov".
    info.format = shared_text(summary->format.section(u',', 0, 0));
    info.duration = summary->duration;
    return info;
}

std::optional<MediaSummary> summary_from(const SourceInfo& info)
{
    // What source_info_from gives for a probe that told nothing.
    if (info.res == SourceInfo().res)
        return std::nullopt;
    MediaSummary summary;
    // Text without exactly two parts leaves the size as MediaSummary starts it.
    const QStringList size = info.res.split(u'x');
    if (size.size() == 2) {
        summary.width = size[0].toLongLong();
        summary.height = size[1].toLongLong();
    }
    summary.codec = info.codec;
    // The digits below a thousand are gone: 1234567 was stored as 1234 and comes back as 1234000.
    // An absent rate becomes 0, the mark for not reported.
    summary.bitrate = info.bitrate_k ? *info.bitrate_k * 1000 : 0;
    summary.format = info.format;
    summary.duration = info.duration;
    return summary;
}

SourceInfo MediaProbe::probe_quick(const QString& path) const
{
    // Runs with the default summary time-out of 30 seconds; a failed probe becomes the default
    // description.
    return source_info_from(ffprobe_info(path));
}

std::pair<SourceInfo, std::optional<ProbedDetails>>
MediaProbe::probe_source(const QString& path) const
{
    // Taken before the probe, so that a file that changes during it is
    // probed again when its details are wanted.
    const QFileInfo before(path);
    const qint64 size = before.size();
    const QDateTime modified = before.lastModified();
    DetailsProbe probe = probe_details(path);
    if (!probe.details)
        return {SourceInfo{}, std::nullopt};
    // Must come before the return, which moves the details, and the summary with them, out of the
    // probe.
    const SourceInfo info = source_info_from(probe.details->summary);
    return {info, ProbedDetails{std::move(*probe.details), size, modified}};
}

bool unchanged_since(qint64 size, const QDateTime& modified, const QString& path)
{
    const QFileInfo now(path);
    // Existence is tested first because a missing file reports size 0, which could otherwise match
    // a stored size of 0.
    return now.exists() && now.size() == size && now.lastModified() == modified;
}

} // namespace kestu
