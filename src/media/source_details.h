#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "media/media_types.h"

namespace kestu {

// One stream of a source, as far as the encode cares.
struct StreamDetails {
    int index = 0; // the stream's index in the file
    QString codec; // ffprobe's codec_name; "" when it has none
    QString language;
    bool forced = false;
    bool default_track = false;
    QString title;
    // Audio
    int channels = 0;
    QString channel_layout;
    // Video
    long long width = 0;
    long long height = 0;
    QString pix_fmt;
    QString field_order;    // "progressive", "tt", "bb", "tb", "bt", or "" when not told
    double frame_rate = 0;  // frames per second; 0 when not told
    QString avg_frame_rate; // as ffprobe writes them ("30000/1001")
    QString r_frame_rate;
    int sar_num = 1; // sample (pixel) aspect ratio
    int sar_den = 1;
    int rotation = 0; // degrees the picture is turned for display: 0, 90, 180 or 270

    bool operator==(const StreamDetails&) const = default;
};

// What one probe tells about a source: its summary (the first video stream
// and the container, as the summary probe gives it) and its streams.
struct SourceDetails {
    // Nothing when the file has no video stream (cover art does not count).
    std::optional<MediaSummary> summary;
    std::optional<StreamDetails> video; // the summary's stream
    std::vector<StreamDetails> audio;
    std::vector<StreamDetails> subtitles;
    int chapters = 0;
    QString format_name; // ffprobe's comma-separated names

    bool operator==(const SourceDetails&) const = default;
};

// The details of a source as the add probed them, with the size and time of
// change the file had then: they still hold while both are the same.
struct ProbedDetails {
    SourceDetails details;
    qint64 size = -1;
    QDateTime modified;
};

// The details of ffprobe's JSON document (-show_format -show_streams
// -show_chapters). Values it gives in an odd form count as not told.
SourceDetails source_details_from(const QJsonObject& document);

// A rate written as a fraction ("30000/1001") or a number; 0 when it is
// neither or "0/0".
double rate_of(const QString& text);

// True when a container of these ffprobe names can only guess its length:
// an elementary stream (MPEG video, H.264, HEVC, ... with no container
// around them), whose length comes from the bit rate its header claims.
bool length_is_a_guess(const QString& format_name);

// True when a video stream's frames come at a variable rate (a phone's
// recording): its frames' common time step is well above the average rate.
// Interlaced streams, whose step is a field's, do not count.
bool is_variable_rate(const StreamDetails& video);
// The most frames per second a stream shows: the step of its frames for a
// variable rate, else its average rate.
double peak_frame_rate(const StreamDetails& video);
// "25", or "variable (avg 27.4, max 60)".
QString frame_rate_description(const StreamDetails& video);

// True for subtitle codecs that are pictures (DVD, Blu-ray, DVB): they cannot
// be turned into text.
bool is_bitmap_subtitle(const QString& codec);

// Bits per sample of a pixel format: 8, or 10, 12, 16 for the deep ones.
int bit_depth_of(const QString& pix_fmt);

// True when the field order says the frames are interlaced.
bool is_interlaced(const QString& field_order);
// "top field first" for "tt" and "tb", "bottom field first" for "bb" and "bt".
QString field_order_text(const QString& field_order);

// The size a player shows: pixels stretched by the aspect ratio, turned by
// the rotation. Zero while the size is unknown.
struct DisplaySize {
    double width = 0;
    double height = 0;
};
DisplaySize display_size(const StreamDetails& video);

// The container's short name as its user knows it: the file's own extension
// when it is one of the probe's names (WebM, not "mkv", for a .webm), else the
// first of them.
QString container_name(const QString& format_name, const QString& file_name);

} // namespace kestu
