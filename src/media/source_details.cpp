/*
 * Turns ffprobe's JSON document into SourceDetails and answers questions about the streams it
 * holds. source_details_from walks the streams array once, passes the wanted entries to stream_of,
 * then builds the summary from the chosen video stream and the format object. The small readers
 * turn a missing or ill-typed value into an empty string, 0 or false, so a sparse document yields
 * defaults instead of an error. The remaining functions work out rates, scan type, bit depth,
 * display size and container name from the stored values, and share no state but constant tables.
 */
#include "media/source_details.h"

#include <algorithm>

#include "base/shared_text.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace kestu {

namespace {

// Takes a number as well as a string; a number is written with QString::number's default of six
// significant digits. A missing key or another JSON type gives an empty string.
QString text_of(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        return shared_text(value.toString());
    if (value.isDouble())
        return shared_text(QString::number(value.toDouble()));
    return {};
}

// Reads both 1920 and "1920". A fraction given as a number is cut toward zero, while a string that
// is not a whole number gives 0, the same as a missing key.
long long whole_of(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return static_cast<long long>(value.toDouble());
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return 0;
}

// A stream without a disposition object reads as an empty one, whose flags count as 0, so the
// answer is false.
bool flag_of(const QJsonObject& stream, const char* key)
{
    return stream.value(QLatin1String("disposition")).toObject().value(QLatin1String(key)).toInt()
           != 0;
}

// Side data wins over the older "rotate" tag, which is read when no side data entry carries a
// numeric rotation.
int rotation_of(const QJsonObject& stream)
{
    double degrees = 0;
    bool found = false;
    for (const QJsonValue& entry : stream.value(QLatin1String("side_data_list")).toArray()) {
        const QJsonValue rotation = entry.toObject().value(QLatin1String("rotation"));
        if (rotation.isDouble()) {
            degrees = rotation.toDouble();
            found = true;
            break;
        }
    }
    if (!found) {
        const QJsonValue tag =
            stream.value(QLatin1String("tags")).toObject().value(QLatin1String("rotate"));
        bool ok = false;
        // A missing tag reads as an empty string, which fails to parse and ends in "not turned".
        degrees = tag.toString().toDouble(&ok);
        if (!ok)
            return 0;
    }
    // The remainder keeps the sign in C++, so -90 stays -90 here and becomes 270 below. Angles
    // that are not quarter turns, such as 45, end as 0, which keeps the result to 0, 90, 180 or
    // 270.
    const int turned = static_cast<int>(std::lround(degrees)) % 360;
    const int positive = turned < 0 ? turned + 360 : turned;
    return positive % 90 == 0 ? positive : 0;
}

StreamDetails stream_of(const QJsonObject& stream)
{
    StreamDetails details;
    details.index = static_cast<int>(whole_of(stream, "index"));
    details.codec = text_of(stream, "codec_name");
    const QJsonObject tags = stream.value(QLatin1String("tags")).toObject();
    details.language = text_of(tags, "language");
    details.title = text_of(tags, "title");
    details.forced = flag_of(stream, "forced");
    details.default_track = flag_of(stream, "default");
    details.channels = static_cast<int>(whole_of(stream, "channels"));
    details.channel_layout = text_of(stream, "channel_layout");
    details.width = whole_of(stream, "width");
    details.height = whole_of(stream, "height");
    details.pix_fmt = text_of(stream, "pix_fmt");
    details.field_order = text_of(stream, "field_order");
    // "unknown" and a missing field order are made the same, so callers have one "not told" value
    // to test.
    if (details.field_order == QLatin1String("unknown"))
        details.field_order.clear();
    details.avg_frame_rate = text_of(stream, "avg_frame_rate");
    details.r_frame_rate = text_of(stream, "r_frame_rate");
    // The average rate comes first; when it is "0/0" or absent, rate_of gives 0 and the stream's
    // r_frame_rate stands in.
    details.frame_rate = rate_of(details.avg_frame_rate);
    if (details.frame_rate <= 0)
        details.frame_rate = rate_of(details.r_frame_rate);
    const QStringList sar = text_of(stream, "sample_aspect_ratio").split(u':');
    // Both parts must be positive, so "0:1" leaves the default 1:1 and sar_den stays fit to divide
    // by in display_size.
    if (sar.size() == 2 && sar[0].toInt() > 0 && sar[1].toInt() > 0) {
        details.sar_num = sar[0].toInt();
        details.sar_den = sar[1].toInt();
    }
    details.rotation = rotation_of(stream);
    return details;
}

} // namespace

// The name is split at commas and one match is enough. "m4v" here is ffprobe's name for a bare
// MPEG-4 stream; an MP4 file with that extension is reported with names such as "mov" and "mp4"
// and does not match.
bool length_is_a_guess(const QString& format_name)
{
    static const QStringList elementary{
        QStringLiteral("mpegvideo"), QStringLiteral("mpeg1video"), QStringLiteral("mpeg2video"),
        QStringLiteral("h261"),      QStringLiteral("h263"),       QStringLiteral("h264"),
        QStringLiteral("hevc"),      QStringLiteral("vvc"),        QStringLiteral("m4v"),
        QStringLiteral("cavsvideo"), QStringLiteral("vc1"),        QStringLiteral("dirac"),
        QStringLiteral("avs2"),      QStringLiteral("avs3"),       QStringLiteral("mjpeg")};
    const QStringList names = format_name.split(u',');
    return std::any_of(names.begin(), names.end(),
                       [](const QString& name) { return elementary.contains(name.trimmed()); });
}

bool is_variable_rate(const StreamDetails& video)
{
    const double average = rate_of(video.avg_frame_rate);
    const double step = rate_of(video.r_frame_rate);
    // The 5% margin keeps near-equal rates constant: 30 against 29.97 is below 31.47, while 60
    // against 27.4 is above 28.77 and counts as variable. An unknown average gives false.
    return average > 0 && step > average * 1.05 && !is_interlaced(video.field_order);
}

double peak_frame_rate(const StreamDetails& video)
{
    return is_variable_rate(video) ? rate_of(video.r_frame_rate) : video.frame_rate;
}

QString frame_rate_description(const StreamDetails& video)
{
    const auto number = [](double rate, int decimals) {
        QString text = QString::number(rate, 'f', decimals);
        // Testing for the point first stops the trimming at whole numbers: "100.000" shrinks to
        // "100." and then "100", and keeps its last two zeros.
        while (text.contains(u'.') && (text.endsWith(u'0') || text.endsWith(u'.')))
            text.chop(1);
        return text;
    };
    if (is_variable_rate(video))
        return QStringLiteral("variable (avg %1, max %2)")
            .arg(number(rate_of(video.avg_frame_rate), 1), number(rate_of(video.r_frame_rate), 3));
    return number(video.frame_rate, 3);
}

// "30000/1001" gives about 29.97. Text with more than one slash falls through to the plain number
// parse, fails there and gives 0.
double rate_of(const QString& text)
{
    const QStringList parts = text.split(u'/');
    bool ok = false;
    if (parts.size() == 2) {
        const double num = parts[0].toDouble(&ok);
        bool den_ok = false;
        const double den = parts[1].toDouble(&den_ok);
        // Written as negated comparisons so that a NaN part is refused along with zero and
        // negative ones.
        if (!ok || !den_ok || !(den > 0) || !(num > 0))
            return 0;
        return num / den;
    }
    const double value = text.toDouble(&ok);
    return ok && value > 0 && std::isfinite(value) ? value : 0;
}

// The first video stream that is not an attached picture becomes the video; later video streams
// are dropped, audio and subtitles keep the document's order, and other stream types are skipped.
SourceDetails source_details_from(const QJsonObject& document)
{
    SourceDetails details;
    const QJsonObject format = document.value(QLatin1String("format")).toObject();
    details.format_name = text_of(format, "format_name");
    details.chapters = static_cast<int>(document.value(QLatin1String("chapters")).toArray().size());
    for (const QJsonValue& entry : document.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        const QString type = stream.value(QLatin1String("codec_type")).toString();
        if (type == QLatin1String("video")) {
            // Cover art is a picture, not the video.
            if (!details.video && !flag_of(stream, "attached_pic"))
                details.video = stream_of(stream);
        } else if (type == QLatin1String("audio")) {
            details.audio.push_back(stream_of(stream));
        } else if (type == QLatin1String("subtitle")) {
            details.subtitles.push_back(stream_of(stream));
        }
    }
    // Without a video stream the summary stays empty, even when the format object has a duration
    // and a bit rate.
    if (details.video) {
        MediaSummary summary;
        summary.codec = details.video->codec;
        summary.width = details.video->width;
        summary.height = details.video->height;
        summary.bitrate = whole_of(format, "bit_rate");
        summary.format =
            details.format_name.isEmpty() ? QStringLiteral("Unknown") : details.format_name;
        bool ok = false;
        const double length = text_of(format, "duration").toDouble(&ok);
        // A length that does not parse or is not positive leaves the summary's own default in
        // place.
        if (ok && length > 0.0)
            summary.duration = length;
        summary.pix_fmt = details.video->pix_fmt;
        details.summary = summary;
    }
    return details;
}

// Matches whole codec names, case included; a codec not in the list counts as text.
bool is_bitmap_subtitle(const QString& codec)
{
    static const QStringList BITMAP{"dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle", "xsub",
                                    "dvb_teletext"};
    return BITMAP.contains(codec);
}

int bit_depth_of(const QString& pix_fmt)
{
    // The depth is the number after the last "p": "yuv420p10le" gives 10, while "yuv420p" has no
    // digits there and falls through to 8.
    static const QRegularExpression deep(QStringLiteral("p(9|10|12|14|16)(le|be)?$"));
    const QRegularExpressionMatch match = deep.match(pix_fmt);
    if (match.hasMatch())
        return match.captured(1).toInt();
    // Packed formats name the bits of a whole pixel: "rgb48le" is three samples of 16 bits,
    // "rgba64le" four.
    if (pix_fmt.endsWith(QLatin1String("48le")) || pix_fmt.endsWith(QLatin1String("48be"))
        || pix_fmt.endsWith(QLatin1String("64le")) || pix_fmt.endsWith(QLatin1String("64be")))
        return 16;
    return 8;
}

bool is_interlaced(const QString& field_order)
{
    return field_order == QLatin1String("tt") || field_order == QLatin1String("bb")
           || field_order == QLatin1String("tb") || field_order == QLatin1String("bt");
}

// The first letter decides the wording. Other values, "progressive" or an empty one among them,
// come back unchanged.
QString field_order_text(const QString& field_order)
{
    if (field_order == QLatin1String("tt") || field_order == QLatin1String("tb"))
        return QStringLiteral("top field first");
    if (field_order == QLatin1String("bb") || field_order == QLatin1String("bt"))
        return QStringLiteral("bottom field first");
    return field_order;
}

DisplaySize display_size(const StreamDetails& video)
{
    if (video.width <= 0 || video.height <= 0)
        return {};
    // The stretch goes into the width before any turn: 720x576 with a 16:15 ratio gives 768x576,
    // and a rotation of 90 makes that 576x768. The cast comes first so that the division is not a
    // whole-number one.
    const double width = static_cast<double>(video.width) * video.sar_num / video.sar_den;
    const double height = static_cast<double>(video.height);
    if (video.rotation == 90 || video.rotation == 270)
        return {height, width};
    return {width, height};
}

QString container_name(const QString& format_name, const QString& file_name)
{
    // Skipping empty parts lets an empty format name give an empty list, so the last line can
    // answer "Unknown".
    const QStringList names = format_name.split(u',', Qt::SkipEmptyParts);
    const QString extension = QFileInfo(file_name).suffix().toLower();
    static const QList<std::pair<QString, QString>> ALIASES{
        {"mkv", "matroska"}, {"m2ts", "mpegts"}, {"mts", "mpegts"}, {"ts", "mpegts"},
        {"mpg", "mpeg"},     {"vob", "mpeg"},    {"m4v", "mp4"},    {"wmv", "asf"},
        {"ogv", "ogg"},      {"3gp", "3gp"},     {"mov", "mov"},    {"webm", "webm"}};
    if (!extension.isEmpty()) {
        if (names.contains(extension))
            return extension;
        // Covers extensions that differ from the probe's name: for "matroska,webm", a .mkv file
        // gives "mkv" by way of "matroska". An .avi file with those names matches nothing and gets
        // "matroska".
        for (const auto& [ext, name] : ALIASES) {
            if (ext == extension && names.contains(name))
                return extension;
        }
    }
    return names.value(0, QStringLiteral("Unknown"));
}

} // namespace kestu
