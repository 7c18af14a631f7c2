#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "base/choices.h"
#include "media/source_details.h"

namespace kestu {

// How each kind of stream of a source goes into its output, as pure rules
// over the probe's details and the settings: subtitles, audio channels,
// frame rate, picture size, deinterlacing.

// ----------------------------------------------------------------- subtitles

// A subtitle file beside a video, named after it: "clip.srt", "clip.en.srt",
// "clip.eng.forced.srt".
struct SubtitleFile {
    QString name;     // the file's name in the folder
    QString language; // three-letter code from the name; "" when it names none
    bool forced = false;
    bool operator==(const SubtitleFile&) const = default;
};

// The ".srt" files of the folder whose names are the video's stem, a dot,
// then anything; in natural order.
std::vector<SubtitleFile> subtitle_files_for(const QString& video_name,
                                             const QStringList& folder_files);

// The ".srt" to burn into a video: the first named after it, else the first
// of the folder in natural order; "" when the folder has none.
QString subtitle_file_to_burn(const QString& video_name, const QStringList& folder_files);

// A language written in a file name ("en", "eng", "ger"), as the three-letter
// code the containers store; "" for anything else.
QString language_code(const QString& text);

// What goes into the output of a source's subtitles.
struct SubtitlePlan {
    // Subtitle streams of the source kept, by their position among its
    // subtitle streams, each with the codec it is written in ("copy" keeps it).
    std::vector<std::pair<int, QString>> embedded;
    // Files beside the source added as tracks, with the codec they are
    // written in.
    std::vector<SubtitleFile> files;
    QString file_codec;
    // The file burnt into the picture; "" for none.
    QString burn;
    bool remove = false; // "-sn"
    // Status Log lines: tracks left out, a file that was asked for and is
    // not there. Each without the "⚠️ {file}: " start.
    QStringList notes;
};

SubtitlePlan plan_subtitles(SubtitleMode mode, OutputFormat container,
                            const std::vector<StreamDetails>& source_subtitles,
                            const QString& video_name, const QStringList& folder_files);

// The "subtitles" filter that burns a file in, its path written so that
// neither the filter's options nor the filter graph read anything in it.
// `offset` is where the encode starts in the source (a clip's start), so
// that the file's times meet the picture's.
QString burn_filter(const QString& path, double offset);

// -------------------------------------------------------------- audio

// Most channels an audio codec setting can write.
int codec_max_channels(AudioCodec audio_codec);

// Channels of each output audio stream: the choice ("Original", or a count)
// as a ceiling, never above the source stream's own and never above what the
// codec can write. 0 where nothing is known (the choice then stands).
std::vector<int> output_channels(const QString& choice, AudioCodec audio_codec,
                                 const std::vector<StreamDetails>& source_audio);

// ------------------------------------------------------------ frame rate

// The "-r" value: the chosen rate as a ceiling, so a faster source is lowered
// to it and a slower one keeps its own; "" to keep the source's rate.
QString output_frame_rate(const QString& choice, double source_rate);

// ---------------------------------------------------------- picture size

// The even output size that fits a picture of the display size into the
// box the resolution names, by its long and its short side, keeping the
// aspect ratio; nothing when the picture keeps its size (resolution
// "Original", or it fits and may not be enlarged, or its size is unknown).
std::optional<QSize> fitted_size(const DisplaySize& source, const QString& resolution,
                                 bool may_enlarge);

// The scale filter for a resolution when the source's size is unknown: the
// box, long side across, the aspect ratio kept by ffmpeg itself.
QString box_scale_filter(const QString& resolution);

// ---------------------------------------------------------- interlacing

// "bwdif" turning each interlaced frame into one progressive frame; "" when
// the source says its frames are progressive or says nothing.
QString deinterlace_filter(const QString& field_order);

} // namespace kestu
