/*
 * Turns the figures of a finished encode into text for the history and stats panes, and its
 * quality figures into JSON. The main path is record_history_and_stats: it updates the run's
 * shared totals, posts the file name and sizes at once, then hands OrderedUpdates a job that
 * probes the files and adds the comparison, quality and stats. Reading the output's probe can
 * throw on a value of the wrong kind; history_comparison_lines catches that and turns it into a
 * warning line, so a bad probe costs some lines of one record and not the run. The small
 * formatting functions keep no state.
 */
#include "report/history.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <stdexcept>
#include <system_error>

#include "base/widget_updates.h"
#include "media/probe.h"

namespace kestu {

QString two_decimals(double value)
{
    // Rounded from the exact binary value (1.125 gives 1.12, as a user
    // comparing with printf or a spreadsheet expects); Qt's formatting,
    // QString::asprintf included, rounds its shortest decimal form up to 1.13.
    // std::to_chars writes it exactly as printf would in the C locale,
    // whatever locale the process runs in.
    char text[400];
    // The buffer holds any double in this form: the largest has 309 digits before the point, and
    // sign, point and two decimals bring it to 313 characters.
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    if (written.ec != std::errc())
        return QString::number(value, 'f', 2);
    // std::to_chars writes no terminating zero, so the length has to come from the end pointer it
    // returns.
    return QString::fromLatin1(text, static_cast<qsizetype>(written.ptr - text));
}

// The sign is split off first because the loop compares with 1024: a negative value would pass the
// first test and stay in bytes. With it, -1536 becomes 1536, then 1.5, and prints as "-1.50 KB".
QString format_size(long long size_bytes)
{
    double value = static_cast<double>(size_bytes);
    const QString sign = value < 0 ? QStringLiteral("-") : QString();
    value = std::fabs(value);
    for (const char* unit : {"B", "KB", "MB", "GB", "TB"}) {
        // The test comes before the rounding, so a value just under a limit keeps the smaller
        // unit: 1048575 bytes are 1023.999 KB and print as "1024.00 KB".
        if (value < 1024.0)
            return sign + two_decimals(value) + u' ' + QLatin1String(unit);
        value /= 1024.0;
    }
    // Five divisions have been made by now, so the value is in PB. There is no larger unit; bigger
    // sizes just get more digits.
    return sign + two_decimals(value) + QStringLiteral(" PB");
}

// Matches one whole name, case included, so a comma-separated list must be cut down to a single
// name first. A name not in the table comes back unchanged.
QString container_alias(const QString& container)
{
    static const std::pair<const char*, const char*> ALIASES[] = {
        {"mov", "mp4"},       {"matroska", "mkv"}, {"mpegts", "ts"},
        {"mpegvideo", "mpg"}, {"webm", "webm"},    {"avi", "avi"},
        {"flv", "flv"},       {"3gp", "3gp"},      {"wmv", "wmv"},
    };
    for (const auto& [name, alias] : ALIASES) {
        if (container == QLatin1String(name))
            return QLatin1String(alias);
    }
    return container;
}

namespace {

// A value of the output's probe that cannot be used as it stands.
struct ComparisonFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Missing, null and empty text all count as absent, but a zero counts as present. In bitrate_line
// a video rate of "0" is therefore shown as 0 and does not fall back to the container's rate.
bool present(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return false;
    return !(value.isString() && value.toString().isEmpty());
}

// ffprobe writes sizes and channel counts as numbers and bit rates as text.
QString value_text(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers are written without an exponent or decimals, so a width of 1920 gives
        // "1920". The limit of 9e15 lies just below 2^53, up to which a double holds each whole
        // number exactly; it also keeps the cast within the range of long long.
        if (number == std::trunc(number) && std::fabs(number) < 9e15)
            return QString::number(static_cast<long long>(number));
        return QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // Arrays and objects end up here, and so would null or a missing value, which is why text_or
    // filters out those two before calling.
    throw ComparisonFailure("unexpected value in the probe of the output");
}

// Reads a bit rate given either as a JSON number or as text. The text "128000" gives 128000, while
// "N/A" or "128000.5" throws. The parameter what only names the rate in the error message.
long long whole_bits(const QJsonValue& value, const char* what)
{
    bool ok = false;
    long long number = 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        ok = d == std::trunc(d) && std::fabs(d) < 9e15;
        number = static_cast<long long>(d);
    } else if (value.isString()) {
        number = value.toString().trimmed().toLongLong(&ok);
    }
    if (!ok) {
        const QString shown = value.isString() ? value.toString() : QStringLiteral("(not text)");
        throw ComparisonFailure(QStringLiteral("%1 bit rate is not a whole number: '%2'")
                                    .arg(QLatin1String(what), shown)
                                    .toStdString());
    }
    return number;
}

// The fallback covers a missing or null member only. Empty text is returned as it is, unlike in
// present(), which treats it as absent.
QString text_or(const QJsonObject& object, const char* key, const QString& fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    return value_text(value);
}

} // namespace

// Three decimals with the padding removed: 29.97 goes from "29.970" to "29.97", and 30 from
// "30.000" through "30." to "30". The point stops the loop, so the zero of 30 itself is kept.
QString frame_rate_text(double rate)
{
    QString text = QString::number(rate, 'f', 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

namespace {
// The source's container as its user knows it: the file's own kind when the
// probe names it (WebM, MOV), else the name the Format setting would use.
QString source_container(const HistoryComparison& c)
{
    // Reads c.source without a test, so the caller must have checked that it is set.
    const QString named = container_name(c.source->format, c.source_file);
    // The name is used only when it equals the file's own suffix in lower case. A file without a
    // suffix, or with one that disagrees, gets the alias below.
    if (!c.source_file.isEmpty() && named == QFileInfo(c.source_file).suffix().toLower())
        return named;
    // ffprobe can give several names for one container, such as "mov,mp4,m4a,3gp,3g2,mj2"; the
    // first one, "mov", is looked up and gives "mp4".
    return container_alias(c.source->format.section(u',', 0, 0));
}
} // namespace

namespace {
// The output's first video and audio streams and its subtitle streams.
struct OutputStreams {
    // Video and audio stay unset when the output has no such stream; the line builders test for
    // that and write "Unknown", "?" or "Removed" in their place.
    std::optional<QJsonObject> video;
    std::optional<QJsonObject> audio;
    std::vector<QJsonObject> subtitles;
};

OutputStreams output_streams(const QJsonObject& output)
{
    OutputStreams found;
    const QJsonValue streams = output.value(QLatin1String("streams"));
    // A missing list is accepted and gives no streams at all. Anything else that isn't an array,
    // null included, throws.
    if (!streams.isUndefined() && !streams.isArray())
        throw ComparisonFailure("the stream list of the output is not a list");
    for (const QJsonValue& entry : streams.toArray()) {
        const QJsonObject stream = entry.toObject();
        const QString type = stream.value(QLatin1String("codec_type")).toString();
        // Once a video or audio stream is found, later ones of the same type match none of the
        // branches and are dropped. Subtitle streams are all kept, in the probe's order.
        if (type == QLatin1String("video") && !found.video)
            found.video = stream;
        else if (type == QLatin1String("audio") && !found.audio)
            found.audio = stream;
        else if (type == QLatin1String("subtitle"))
            found.subtitles.push_back(stream);
    }
    return found;
}

const QString UNKNOWN = QStringLiteral("Unknown");
const QString QUESTION = QStringLiteral("?");

// Format, codec, bit depth (when it drops) and resolution.
void append_picture_lines(QStringList& lines, const HistoryComparison& c,
                          const std::optional<QJsonObject>& video)
{
    const QString format_before = c.source ? source_container(c) : UNKNOWN;
    lines << QStringLiteral("  Format: %1 → %2").arg(format_before, c.output_format);

    const QString codec_before = c.source ? c.source->codec : UNKNOWN;
    const QString codec_after = video ? text_or(*video, "codec_name", UNKNOWN) : UNKNOWN;
    lines << QStringLiteral("  Codec: %1 → %2").arg(codec_before, codec_after);

    const std::optional<StreamDetails> source_video =
        c.source_details ? c.source_details->video : std::nullopt;
    // Depths are compared only when both sides have a video stream, and the line appears only for
    // a loss: 10 bits down to 8 adds it, an equal or greater depth adds nothing.
    if (source_video && video) {
        const int depth_before = bit_depth_of(source_video->pix_fmt);
        const int depth_after = bit_depth_of(text_or(*video, "pix_fmt", QString()));
        if (depth_after < depth_before)
            lines << QStringLiteral("  Bit depth: %1 → %2").arg(depth_before).arg(depth_after);
    }

    const QString res_before =
        c.source ? QStringLiteral("%1x%2").arg(c.source->width).arg(c.source->height)
                 : QStringLiteral("?x?");
    // Width and height fall back separately, so an output that reports only its width reads
    // "1920x?".
    const QString res_after = video
                                  ? QStringLiteral("%1x%2").arg(text_or(*video, "width", QUESTION),
                                                                text_or(*video, "height", QUESTION))
                                  : QStringLiteral("?x?");
    lines << QStringLiteral("  Resolution: %1 → %2").arg(res_before, res_after);
}

// Frame rate, and the field order of an interlaced source.
void append_motion_lines(QStringList& lines, const HistoryComparison& c,
                         const std::optional<QJsonObject>& video)
{
    const std::optional<StreamDetails> source_video =
        c.source_details ? c.source_details->video : std::nullopt;
    if (video) {
        double rate_after = rate_of(text_or(*video, "avg_frame_rate", QString()));
        // The average rate is preferred and r_frame_rate is the second choice. Written as a
        // negated test, the condition also catches a rate that is not a number.
        if (!(rate_after > 0))
            rate_after = rate_of(text_or(*video, "r_frame_rate", QString()));
        // is_variable_rate takes the same structure as the source's details, so the output's raw
        // probe texts are copied into one for it.
        StreamDetails output_video;
        output_video.avg_frame_rate = text_or(*video, "avg_frame_rate", QString());
        output_video.r_frame_rate = text_or(*video, "r_frame_rate", QString());
        output_video.field_order = text_or(*video, "field_order", QString());
        output_video.frame_rate = rate_after;
        // Without a usable output rate there is no line at all, whereas an unknown source rate
        // still gives one, with "?" on the left.
        if (rate_after > 0)
            lines << QStringLiteral("  Frame rate: %1 → %2")
                         .arg(source_video && source_video->frame_rate > 0
                                  ? frame_rate_description(*source_video)
                                  : QUESTION,
                              is_variable_rate(output_video) ? QStringLiteral("variable")
                                                             : frame_rate_text(rate_after));
    }
    // Depends on the source alone: an interlaced source gets this line even when the output has no
    // video stream, and then ends in "Unknown".
    if (source_video && is_interlaced(source_video->field_order)) {
        const QString after = video ? text_or(*video, "field_order", UNKNOWN) : UNKNOWN;
        lines << QStringLiteral("  Deinterlaced: %1 → %2")
                     .arg(field_order_text(source_video->field_order), after);
    }
}

QString bitrate_line(const HistoryComparison& c, const QJsonObject& output,
                     const std::optional<QJsonObject>& video)
{
    // Integer division drops the remainder, here and for the output, so 1499999 bit/s shows as
    // 1499 kbps. A source that couldn't be summarised shows 0.
    const long long bitrate_before = c.source ? c.source->bitrate / 1000 : 0;
    QString bitrate_after = UNKNOWN;
    const QJsonValue video_rate = video ? video->value(QLatin1String("bit_rate")) : QJsonValue();
    const QJsonValue container_rate =
        output.value(QLatin1String("format")).toObject().value(QLatin1String("bit_rate"));
    // The video stream's own rate is preferred. The container's rate covers audio and other
    // streams as well, so it only stands in when the stream states none.
    if (present(video_rate))
        bitrate_after = QString::number(whole_bits(video_rate, "video stream") / 1000);
    else if (present(container_rate))
        bitrate_after = QString::number(whole_bits(container_rate, "container") / 1000);
    return QStringLiteral("  Bitrate: %1 kbps → %2 kbps").arg(bitrate_before).arg(bitrate_after);
}

QString audio_line(const HistoryComparison& c, const std::optional<QJsonObject>& audio)
{
    // Without source details the source is taken to have audio, so an output without any reads
    // "Removed" rather than claiming there was none in the source.
    const bool source_has_audio = !c.source_details || !c.source_details->audio.empty();
    if (!source_has_audio)
        return QStringLiteral("  Audio: none in source");
    // An output with no audio stream reads the same as one whose audio was removed on request.
    if (c.remove_audio || !audio)
        return QStringLiteral("  Audio: Removed");
    const QJsonValue rate = audio->value(QLatin1String("bit_rate"));
    const QString rate_text =
        present(rate) ? QString::number(whole_bits(rate, "audio stream") / 1000) : UNKNOWN;
    QString line = QStringLiteral("  Audio: %1 @ %2 kbps %3ch")
                       .arg(text_or(*audio, "codec_name", UNKNOWN), rate_text,
                            text_or(*audio, "channels", UNKNOWN));
    // front() needs a list that isn't empty; the early return for a source without audio
    // guarantees that whenever details are present. The 0 used without details means unknown and
    // suppresses the note below.
    const int before = c.source_details ? c.source_details->audio.front().channels : 0;
    // toInt gives 0 when the count is missing or isn't a number, which also suppresses the note.
    // Going from 6 channels to 2 adds " (6 ch → 2 ch)".
    const int after = audio->value(QLatin1String("channels")).toInt();
    if (before > 0 && after > 0 && after < before)
        line += QStringLiteral(" (%1 ch → %2 ch)").arg(before).arg(after);
    return line;
}

QString subtitles_line(const std::vector<QJsonObject>& subtitles)
{
    if (subtitles.empty())
        return QStringLiteral("  Subtitles: None");
    QStringList languages;
    for (const QJsonObject& stream : subtitles) {
        const QJsonObject tags = stream.value(QLatin1String("tags")).toObject();
        // "und" is the ISO 639 code for an undetermined language, so an untagged stream still
        // takes its place in the list and the list matches the count.
        languages << text_or(tags, "language", QStringLiteral("und"));
    }
    // The languages are filled in last because they come from the file's tags: a "%1" or "%2"
    // inside a tag is then not taken for a placeholder.
    return QStringLiteral("  Subtitles: %1 stream(s) [%2]")
        .arg(subtitles.size())
        .arg(languages.join(QStringLiteral(", ")));
}
} // namespace

// Lines are added one by one inside the try block, so those made before a failure stay and the
// warning follows them. A bad video bit rate, for example, still leaves format, codec and
// resolution above it, but drops audio and subtitles.
QStringList history_comparison_lines(const HistoryComparison& c)
{
    QStringList lines;
    try {
        const OutputStreams streams = output_streams(c.output);
        append_picture_lines(lines, c, streams.video);
        append_motion_lines(lines, c, streams.video);
        lines << bitrate_line(c, c.output, streams.video);
        lines << audio_line(c, streams.audio);
        lines << subtitles_line(streams.subtitles);
    } catch (const std::exception& error) {
        lines << QStringLiteral("⚠️ Failed to probe output file: %1")
                     .arg(QString::fromStdString(error.what()));
    }
    return lines;
}

QString decibel_text(double decibels)
{
    // Two identical pictures have no error between them, which makes their PSNR infinite; Qt would
    // print that as "inf".
    if (std::isinf(decibels))
        return QStringLiteral("∞");
    return QString::number(decibels, 'f', 1);
}

// Only a trailing ".0" is removed: 3 samples of 4.0 seconds read "3 × 4 s", while 2.5 seconds keep
// their decimal.
QString samples_text(int count, double seconds)
{
    QString text = QString::number(seconds, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return QStringLiteral("%1 × %2 s").arg(count).arg(text);
}

QString crf_value_text(double crf)
{
    // The tolerance absorbs floating-point noise in a computed value: 22.9999999 prints as "23".
    // Fractional values such as 23.5 go on to the two-decimal form, where "23.50" loses its last
    // zero.
    if (std::fabs(crf - std::round(crf)) < 1e-6)
        return QString::number(static_cast<long long>(std::llround(crf)));
    QString text = QString::number(crf, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    return text;
}

QString ssim_text(double ssim)
{
    return QStringLiteral("%1 (%2 dB)")
        .arg(QString::number(ssim, 'f', 3), decibel_text(ssim_decibels(ssim)));
}

QJsonValue quality_json(const QualityFigures& quality)
{
    // With no figures the result is a JSON null rather than an empty object, so a reader can tell
    // the two apart with one test.
    if (!quality.crf && !quality.receipt && quality.not_measured.isEmpty())
        return QJsonValue();
    // JSON has no infinity: identical pictures give a PSNR of null.
    const auto number = [](double value) {
        return std::isfinite(value) ? QJsonValue(value) : QJsonValue();
    };
    QJsonObject object;
    if (const std::optional<CrfChoice>& crf = quality.crf) {
        object.insert("crf", crf->crf);
        object.insert("target_ssim", crf->target_ssim);
        object.insert("target_met", crf->target_met);
        object.insert("sample_rounds", crf->rounds);
    }
    if (const std::optional<QualityReceipt>& receipt = quality.receipt) {
        object.insert("ssim", receipt->ssim);
        // Rounded to two decimals by scaling up and back, so 16.9897 becomes 16.99. An infinite
        // value passes through that arithmetic unchanged and is then turned into null by number().
        object.insert("ssim_db", number(std::round(ssim_decibels(receipt->ssim) * 100.0) / 100.0));
        object.insert("psnr", number(receipt->psnr));
        object.insert("samples", receipt->samples);
        object.insert("sample_seconds", receipt->sample_seconds);
    } else if (!quality.not_measured.isEmpty()) {
        // Written only without a receipt, so an object holds either the measured figures or the
        // reason for their absence. Members that don't apply are left out, not set to null.
        object.insert("not_measured", quality.not_measured);
    }
    return object;
}

QStringList quality_lines(const QualityFigures& quality)
{
    QStringList lines;
    if (const std::optional<CrfChoice>& crf = quality.crf) {
        const QString rounds = crf->rounds == 1 ? QStringLiteral("1 round")
                                                : QStringLiteral("%1 rounds").arg(crf->rounds);
        const QString target = QString::number(crf->target_ssim, 'f', 3);
        // When the target was missed, the line gives the SSIM the samples did reach beside the
        // target, so the reader sees how far short they fell.
        if (crf->target_met)
            lines << QStringLiteral("  CRF: %1 for SSIM %2, found on samples in %3")
                         .arg(crf_value_text(crf->crf), target, rounds);
        else
            lines << QStringLiteral("  CRF: %1, the lowest tried: its samples read SSIM %2, "
                                    "short of %3 (%4)")
                         .arg(crf_value_text(crf->crf), QString::number(crf->sample_ssim, 'f', 3),
                              target, rounds);
    }
    if (const std::optional<QualityReceipt>& receipt = quality.receipt)
        lines << QStringLiteral("  Quality: SSIM %1, PSNR %2 dB, measured on %3")
                     .arg(ssim_text(receipt->ssim), decibel_text(receipt->psnr),
                          samples_text(receipt->samples, receipt->sample_seconds));
    else if (!quality.not_measured.isEmpty())
        lines << QStringLiteral("  Quality: not measured (%1)").arg(quality.not_measured);
    return lines;
}

// The lowest SSIM is appended to lines.last(), which must therefore be the savings line: a line
// added between the two would receive the SSIM instead.
QString stats_text(const RunTotals& totals)
{
    const long long savings = totals.original_size_total - totals.final_size_total;
    // The test prevents a division by zero before any size has been counted. An original size of
    // 1000 and a final size of 250 save 750, or 75%; a final size of 1200 gives -20%.
    const double percent =
        totals.original_size_total > 0
            ? static_cast<double>(savings) / static_cast<double>(totals.original_size_total) * 100.0
            : 0.0;
    QStringList lines;
    // Skipped files don't count as work to do: with 10 videos, 2 skipped and 7 completed this
    // reads 7/8.
    lines << QStringLiteral("🗂️ Total Files Encoded: %1/%2")
                 .arg(totals.completed_videos)
                 .arg(totals.total_videos - totals.skipped_files);
    lines << QStringLiteral("⏭️ Total Skipped Files: %1").arg(totals.skipped_files);
    lines
        << QStringLiteral("💾 Total Original Size: %1").arg(format_size(totals.original_size_total));
    lines << QStringLiteral("📦 Total Final Size: %1").arg(format_size(totals.final_size_total));
    // Outputs larger than their sources are no saving to tick off.
    if (savings < 0)
        lines << QStringLiteral(
                     "⚠️ Total Savings: %1 (%2%): the outputs are larger than the sources")
                     .arg(format_size(savings), two_decimals(percent));
    else
        lines << QStringLiteral("✅ Total Savings: %1 (%2%)")
                     .arg(format_size(savings), two_decimals(percent));
    // The weakest output of the run beside what it saved: how much the
    // savings cost at worst.
    if (totals.lowest_ssim)
        lines.last() +=
            QStringLiteral(" · lowest SSIM %1 (%2)")
                .arg(QString::number(*totals.lowest_ssim, 'f', 3), totals.lowest_ssim_file);
    return lines.join(u'\n');
}

void update_stats_tab(WidgetUpdates& updates, const RunTotals& totals)
{
    updates.set_stats_text(stats_text(totals));
}

void update_total_progress(WidgetUpdates& updates, const RunTotals& totals)
{
    // The divisor is at least 1, so a run without videos divides by 1 and not by 0. Unlike in the
    // stats text, skipped files are not subtracted from the total here.
    const double fraction = static_cast<double>(totals.completed_videos)
                            / static_cast<double>(std::max<long long>(1, totals.total_videos));
    // The cast cuts the fraction off rather than rounding: 2 of 3 gives 66%.
    const int percent = static_cast<int>(fraction * 100.0);
    updates.set_total_progress(percent, QStringLiteral("%1%").arg(percent));
}

// Adds only the final size and the lowest SSIM to the totals. The counts and the original size are
// read as they stand, so the caller must have brought them up to date before this call.
void record_history_and_stats(OrderedUpdates& updates, const QString& ffprobe_path,
                              const std::function<void(const QString&)>& debug, RunTotals& totals,
                              const HistoryRecord& record)
{
    const QFileInfo output(record.output_file);
    // An output that doesn't exist counts as 0 bytes, both in the totals and in the size line.
    const long long new_size = output.exists() ? output.size() : 0;
    totals.final_size_total += new_size;
    if (const std::optional<QualityReceipt>& receipt = record.quality.receipt;
        receipt && (!totals.lowest_ssim || receipt->ssim < *totals.lowest_ssim)) {
        // Reached for the first measured output and then only for a strictly lower SSIM, so on a
        // tie the earlier file keeps its name in the stats.
        totals.lowest_ssim = receipt->ssim;
        totals.lowest_ssim_file = QFileInfo(record.src_file).fileName();
    }
    update_total_progress(updates, totals);

    updates.append_history(QFileInfo(record.src_file).fileName() + QStringLiteral(":\n"));
    // orig_size is below source_size when only a clip range is encoded. A range worth 1 GB of a 4
    // GB source reads "1.00 GB (the clip range's share of 4.00 GB)".
    if (record.source_size > record.orig_size)
        updates.append_history(QStringLiteral("  Size: %1 (the clip range's share of %2) → %3\n")
                                   .arg(format_size(record.orig_size),
                                        format_size(record.source_size), format_size(new_size)));
    else
        updates.append_history(QStringLiteral("  Size: %1 → %2\n")
                                   .arg(format_size(record.orig_size), format_size(new_size)));

    // The rest waits for two probes. They run while the worker goes on with
    // the next item, whose updates are held until this record is complete,
    // so every pane reads as if the record had been written at once. The
    // totals are taken now: they are what the Progress pane would show.
    HistoryComparison comparison;
    // The members source and output are left unset here; the job fills them from the probes.
    comparison.source_details = record.source_details;
    comparison.source_file = record.src_file;
    comparison.output_format = record.output_format;
    comparison.remove_audio = record.remove_audio;
    const QString stats = stats_text(totals);
    // The job can run after this function has returned, so it holds copies of everything but
    // updates, which must outlive it. The totals are not captured, which leaves the caller free to
    // change them for the next item. It is mutable because it writes to its copy of comparison.
    updates.run_ahead([&updates, ffprobe_path, debug, record, comparison, stats]() mutable {
        try {
            // Declared before the future on purpose: a future from std::async waits for its thread
            // when destroyed, and locals are destroyed in reverse order. If the source's probe
            // throws, the output's probe still finishes before this object goes away.
            const MediaProbe probe(ffprobe_path, debug);
            // The output's probe is silent, so it may run beside the source's
            // probe, whose Debug Log line keeps its place. An output already
            // probed by the encode is not probed again.
            std::future<QJsonObject> output_probe =
                record.output_probe.isEmpty()
                    ? std::async(
                        std::launch::async,
                        [&probe, &record] { return probe.ffprobe_full_info(record.output_file); })
                    : std::async(std::launch::deferred, [&record] { return record.output_probe; });
            // A summary the encode already has saves the source's probe. Otherwise it runs on this
            // thread while the output's probe runs on its own.
            comparison.source =
                record.source_summary ? record.source_summary : probe.ffprobe_info(record.src_file);
            // Waits for the thread, or runs the deferred function right here when the encode
            // supplied the probe. An exception from the output's probe is rethrown at this point
            // and skips both the comparison and the quality lines.
            comparison.output = output_probe.get();
            for (const QString& line : history_comparison_lines(comparison))
                updates.append_history(line + u'\n');
            for (const QString& line : quality_lines(record.quality))
                updates.append_history(line + u'\n');
        } catch (const std::exception& error) {
            updates.append_history(QStringLiteral("⚠️ Failed to probe output file: %1\n")
                                       .arg(QString::fromStdString(error.what())));
        }
        // Placed after the try block so that stats and the separating empty line are posted even
        // when a probe failed.
        updates.set_stats_text(stats);
        updates.append_history(QStringLiteral("\n"));
    });
}

} // namespace kestu
