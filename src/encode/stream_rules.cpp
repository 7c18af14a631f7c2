/*
 * Decides how a source's subtitles, audio channels, frame rate and picture size go into the
 * output, and writes the ffmpeg filter text for some of these choices. The functions work only on
 * the names, stream details and settings passed in and keep no state between calls beyond constant
 * tables. An empty string or an absent size mostly tells the caller that there is nothing to
 * apply. plan_subtitles joins the subtitle helpers: it picks .srt files by name, asks which codec
 * the container needs for each track and notes what is left out.
 */
#include "encode/stream_rules.h"

#include <QHash>

#include <algorithm>
#include <cmath>

#include "base/constants.h"
#include "base/file_names.h"
#include "queue/folder_walk.h"

namespace kestu {

// ----------------------------------------------------------------- subtitles

namespace {

bool is_srt(const QString& name)
{
    return name.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive);
}

// Text subtitle codecs ffmpeg can turn into one another.
bool is_text_subtitle(const QString& codec)
{
    static const QStringList TEXT{"subrip", "srt", "ass", "ssa", "mov_text", "webvtt", "text"};
    return TEXT.contains(codec);
}

// The codec a container writes a subtitle track of this codec in, "copy"
// to keep it, or "" when it cannot hold it.
QString subtitle_codec_for(OutputFormat container, const QString& codec)
{
    if (container == OutputFormat::Mkv) {
        static const QStringList KEPT{
            "subrip",      "srt", "ass", "ssa", "webvtt", "dvd_subtitle", "hdmv_pgs_subtitle",
            "dvb_subtitle"};
        if (KEPT.contains(codec))
            return QStringLiteral("copy");
        // Text codecs outside the list, such as mov_text, are converted to srt.
        return is_text_subtitle(codec) ? QStringLiteral("srt") : QString();
    }
    if (!is_text_subtitle(codec))
        return {};
    if (container == OutputFormat::Mp4 || container == OutputFormat::Mov)
        return QStringLiteral("mov_text");
    if (container == OutputFormat::Webm)
        return QStringLiteral("webvtt");
    return {};
}

// Has to agree with subtitle_codec_for: plan_subtitles uses it to tell a container that holds no
// subtitles from one that only refuses some kinds.
bool takes_subtitles(OutputFormat container)
{
    return container == OutputFormat::Mkv || container == OutputFormat::Mp4
           || container == OutputFormat::Mov || container == OutputFormat::Webm;
}

} // namespace

// Brings language tags to one lower-case three-letter form so that they can be compared: "EN"
// gives "eng". Three letters a to z pass without a lookup; an unlisted pair or any other length
// gives an empty string.
QString language_code(const QString& text)
{
    static const QHash<QString, QString> TWO_LETTER{
        {"en", "eng"}, {"de", "ger"}, {"fr", "fre"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},
        {"nl", "dut"}, {"sv", "swe"}, {"no", "nor"}, {"nb", "nob"}, {"da", "dan"}, {"fi", "fin"},
        {"is", "ice"}, {"pl", "pol"}, {"cs", "cze"}, {"sk", "slo"}, {"sl", "slv"}, {"hu", "hun"},
        {"ro", "rum"}, {"bg", "bul"}, {"hr", "hrv"}, {"sr", "srp"}, {"ru", "rus"}, {"uk", "ukr"},
        {"el", "gre"}, {"tr", "tur"}, {"ar", "ara"}, {"he", "heb"}, {"fa", "per"}, {"hi", "hin"},
        {"bn", "ben"}, {"ta", "tam"}, {"th", "tha"}, {"vi", "vie"}, {"id", "ind"}, {"ms", "may"},
        {"zh", "chi"}, {"ja", "jpn"}, {"ko", "kor"}, {"et", "est"}, {"lv", "lav"}, {"lt", "lit"},
        {"ca", "cat"}, {"eu", "baq"}, {"gl", "glg"}};
    const QString lower = text.toLower();
    if (lower.size() == 2)
        return TWO_LETTER.value(lower);
    if (lower.size() == 3
        && std::all_of(lower.begin(), lower.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
        return lower;
    return {};
}

std::vector<SubtitleFile> subtitle_files_for(const QString& video_name,
                                             const QStringList& folder_files)
{
    // The dot belongs to the stem, so "film2.srt" is not taken for "film.mkv" while "film.srt" and
    // "film.en.srt" are.
    const QString stem = name_without_extension(video_name) + u'.';
    QStringList names;
    for (const QString& name : folder_files) {
        if (is_srt(name) && name.startsWith(stem, Qt::CaseInsensitive))
            names << name;
    }
    natural_sort(names);
    std::vector<SubtitleFile> files;
    for (const QString& name : std::as_const(names)) {
        SubtitleFile file{name, {}, false};
        // What lies between the stem and ".srt": a language, flags.
        const qsizetype from = stem.size() - 1;
        // Starting at the stem's dot keeps the length from going negative. "film.en.srt" gives 11
        // - 4 - 4 = 3 characters, ".en", and "film.srt" gives 0. One character further on,
        // "film.srt" would give -1, which mid() reads as "to the end", and "srt" would pass for a
        // language.
        const QString middle = name.mid(from, name.size() - 4 - from);
        for (const QString& part : middle.split(u'.', Qt::SkipEmptyParts)) {
            // The first part that reads as a language wins; parts that do not are passed over.
            if (part.compare(QLatin1String("forced"), Qt::CaseInsensitive) == 0)
                file.forced = true;
            else if (file.language.isEmpty())
                file.language = language_code(part);
        }
        files.push_back(file);
    }
    return files;
}

// Prefers a file named after the video and otherwise takes the folder's first .srt in natural
// order. With no .srt at all, value(0) gives an empty string, which plan_subtitles tests for.
QString subtitle_file_to_burn(const QString& video_name, const QStringList& folder_files)
{
    const std::vector<SubtitleFile> named = subtitle_files_for(video_name, folder_files);
    if (!named.empty())
        return named.front().name;
    QStringList all;
    for (const QString& name : folder_files) {
        if (is_srt(name))
            all << name;
    }
    natural_sort(all);
    return all.value(0);
}

// Embed and Burn add to the source's own tracks, which are still gone through below; only Remove
// ends early, and without notes on the tracks it drops.
SubtitlePlan plan_subtitles(SubtitleMode mode, OutputFormat container,
                            const std::vector<StreamDetails>& source_subtitles,
                            const QString& video_name, const QStringList& folder_files)
{
    SubtitlePlan plan;
    if (mode == SubtitleMode::Remove) {
        plan.remove = true;
        return plan;
    }
    if (mode == SubtitleMode::Embed) {
        plan.files = subtitle_files_for(video_name, folder_files);
        if (plan.files.empty())
            plan.notes << QStringLiteral("no .srt file named after it to embed");
    } else if (mode == SubtitleMode::Burn) {
        plan.burn = subtitle_file_to_burn(video_name, folder_files);
        if (plan.burn.isEmpty())
            plan.notes << QStringLiteral("no .srt file in its folder to burn in");
    }
    if (!plan.files.empty()) {
        // An .srt file counts as "subrip", so Mkv copies it, Mp4 and Mov write mov_text and Webm
        // writes webvtt.
        plan.file_codec = subtitle_codec_for(container, QStringLiteral("subrip"));
        if (plan.file_codec.isEmpty()) {
            plan.notes << QStringLiteral("%1 cannot hold subtitles: %2 .srt file(s) not embedded")
                              .arg(extension_of(container).toUpper())
                              .arg(plan.files.size());
            // Emptied before the languages are gathered, so that files which are not embedded
            // replace no source track.
            plan.files.clear();
        }
    }
    // A file embedded in a language replaces the source's text tracks in it.
    QStringList replaced;
    for (const SubtitleFile& file : plan.files) {
        if (!file.language.isEmpty())
            replaced << file.language;
    }

    int pictures = 0;
    int others = 0;
    for (int position = 0; position < static_cast<int>(source_subtitles.size()); ++position) {
        const StreamDetails& stream = source_subtitles[static_cast<std::size_t>(position)];
        const QString language = language_code(stream.language);
        // Both sides went through language_code, so a track tagged "en" matches a file tagged
        // "eng". Picture tracks in that language stay, as do text tracks with no readable
        // language.
        if (is_text_subtitle(stream.codec) && !language.isEmpty() && replaced.contains(language))
            continue;
        const QString codec = subtitle_codec_for(container, stream.codec);
        // The position is the track's place in source_subtitles, so skipped tracks still use up a
        // number.
        if (!codec.isEmpty())
            plan.embedded.emplace_back(position, codec);
        else if (is_bitmap_subtitle(stream.codec))
            ++pictures;
        else
            ++others;
    }
    // In such a container ordinary text tracks land in the others too, so calling them an unknown
    // kind would be false; one note covers both counts.
    if (!takes_subtitles(container)) {
        if (pictures + others > 0)
            plan.notes << QStringLiteral("%1 subtitle track(s) left out: %2 cannot hold subtitles")
                              .arg(pictures + others)
                              .arg(extension_of(container).toUpper());
    } else {
        if (pictures > 0)
            plan.notes << QStringLiteral(
                              "%1 picture-based subtitle track(s) left out: %2 cannot hold them")
                              .arg(pictures)
                              .arg(extension_of(container).toUpper());
        if (others > 0)
            plan.notes
                << QStringLiteral("%1 subtitle track(s) of an unknown kind left out").arg(others);
    }
    return plan;
}

QString burn_filter(const QString& path, double offset)
{
    // The option value is quoted for the filter ('\'' stands for a quote),
    // then every character the graph reads is escaped for the graph.
    QString quoted = u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    QString escaped;
    for (const QChar c : quoted) {
        // A path a'b.srt is first quoted as 'a'\''b.srt' and then becomes \'a\'\\\'\'b.srt\' here.
        // A colon needs no backslash, since the quotes already cover it.
        if (c == u'\\' || c == u'\'' || c == u'[' || c == u']' || c == u',' || c == u';')
            escaped += u'\\';
        escaped += c;
    }
    const QString subtitles = QStringLiteral("subtitles=filename=") + escaped;
    if (!(offset > 0))
        return subtitles;
    // After a seek the picture's times start at 0; the file's do not.
    const QString shift = QString::number(offset, 'f', 3);
    // With an offset of 12.5 the times are moved up by 12.500 seconds while the subtitles are
    // drawn, then brought back to start at 0. Both values go into one arg() call because a second
    // call would also replace a "%1" found in the path.
    return QStringLiteral("setpts=PTS+%1/TB,%2,setpts=PTS-STARTPTS").arg(shift, subtitles);
}

// --------------------------------------------------------------------- audio

int codec_max_channels(AudioCodec audio_codec)
{
    // MP3 has no more than two channels.
    if (audio_codec == AudioCodec::Mp3)
        return 2;
    return 8;
}

// Gives one count per source stream, in the same order, with 0 where neither the choice nor the
// source tells. The choice is a ceiling: "6" leaves a stereo stream at 2, and eight channels kept
// as original become 2 for MP3. A stream of unknown count takes the choice itself, within the
// codec's limit.
std::vector<int> output_channels(const QString& choice, AudioCodec audio_codec,
                                 const std::vector<StreamDetails>& source_audio)
{
    const int chosen = choice == ORIGINAL ? 0 : choice.toInt();
    const int most = codec_max_channels(audio_codec);
    std::vector<int> channels;
    for (const StreamDetails& stream : source_audio) {
        int count = chosen;
        if (stream.channels > 0)
            count = count > 0 ? std::min(count, stream.channels) : stream.channels;
        if (count > 0)
            count = std::min(count, most);
        channels.push_back(count);
    }
    return channels;
}

// ---------------------------------------------------------------- frame rate

QString output_frame_rate(const QString& choice, double source_rate)
{
    if (choice == ORIGINAL)
        return {};
    // The choice only lowers a rate: 60 with "30" gives "30", while 24 stays as it is. For "29.97"
    // the limit is about 30.03, so 30 passes unchanged. Text that is no number reads as 0 and
    // changes nothing.
    const double ceiling = choice.toDouble();
    // Rates a hair apart (30 and 29.97) are the same rate to a viewer: no
    // frame is dropped for them.
    if (!(ceiling > 0) || !(source_rate > ceiling * 1.002))
        return {};
    return choice;
}

// -------------------------------------------------------------- picture size

namespace {
// Reads "1920x1080"; text without exactly one "x", or with a side that is no positive number,
// gives no box.
std::optional<QSize> box_of(const QString& resolution)
{
    const QStringList parts = resolution.split(u'x');
    if (parts.size() != 2)
        return std::nullopt;
    const int width = parts[0].toInt();
    const int height = parts[1].toInt();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QSize(width, height);
}

// Rounds to the nearest even number, at least 2: 853.3 becomes 854.
int even(double value)
{
    return std::max(2, 2 * static_cast<int>(std::lround(value / 2.0)));
}
} // namespace

// Long side is compared with long side, so a box written as landscape serves portrait pictures
// too. 3840x1600 in "1920x1080" has the factors 0.5 and 0.675; the smaller one keeps both sides
// inside and gives 1920x800.
std::optional<QSize> fitted_size(const DisplaySize& source, const QString& resolution,
                                 bool may_enlarge)
{
    const std::optional<QSize> box = box_of(resolution);
    if (!box || !(source.width > 0) || !(source.height > 0))
        return std::nullopt;
    const double box_long = std::max(box->width(), box->height());
    const double box_short = std::min(box->width(), box->height());
    const double source_long = std::max(source.width, source.height);
    const double source_short = std::min(source.width, source.height);
    double factor = std::min(box_long / source_long, box_short / source_short);
    if (!may_enlarge) {
        // A picture that already fits, exactly or with room to spare, needs no scaling.
        if (factor >= 1.0)
            return std::nullopt;
    }
    return QSize(even(source.width * factor), even(source.height * factor));
}

// Leaves the turn of the box to ffmpeg, which knows the frame's size: "1280x720" stays so for
// landscape and square frames and becomes 720x1280 for portrait ones. The single quotes keep the
// commas inside if() from ending the filter. Unlike fitted_size without may_enlarge, this also
// scales small pictures up to the box.
QString box_scale_filter(const QString& resolution)
{
    const std::optional<QSize> box = box_of(resolution);
    if (!box)
        return {};
    const int box_long = std::max(box->width(), box->height());
    const int box_short = std::min(box->width(), box->height());
    return QStringLiteral("scale=w='if(gte(iw,ih),%1,%2)':h='if(gte(iw,ih),%2,%1)':"
                          "force_original_aspect_ratio=decrease:force_divisible_by=2")
        .arg(box_long)
        .arg(box_short);
}

// -------------------------------------------------------------- interlacing

QString deinterlace_filter(const QString& field_order)
{
    // send_frame writes one frame for each frame read, so the frame rate stays the same.
    return is_interlaced(field_order) ? QStringLiteral("bwdif=mode=send_frame") : QString();
}

} // namespace kestu
