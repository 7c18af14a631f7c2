/*
 * Shortens or drops subtitle cues by copying the file's packets into a new file, without decoding
 * or encoding. end_subtitles_at makes two passes: timeline_of reads the packets to learn where the
 * media starts and the cues run, and cut_into writes the changed copy if one is needed. shift_of
 * links the two, giving the amount by which the timestamps move back. The copy is written beside
 * the source and renamed over it once complete, so a failure before that leaves the source as it
 * was. Problems travel as text, with an empty string for success.
 */
#include "media/subtitle_cut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <vector>

#include "media/library_io.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace kestu {

namespace {
// Closes the output file before freeing its context, because avformat_free_context does not close
// it. A context that failed before avio_open has no pb and is just freed; formats flagged
// AVFMT_NOFILE manage their own output.
struct FreeOutput {
    void operator()(AVFormatContext* context) const
    {
        if (context && context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, FreeOutput>;

// The library's reason, or the lines it logged while it failed.
QString why(int code, const libav::CollectErrors& errors)
{
    // The last logged line is preferred, as it tends to say more than the general text for the
    // error code.
    const QStringList lines = errors.lines();
    return lines.isEmpty() ? libav::error_text(code) : libav::without_addresses(lines.last());
}

// The codec tag stays when the output's format knows it for the codec, as a
// stream copy keeps it (an HEVC track tagged "hvc1" in MP4, say).
void keep_usable_tag(const AVOutputFormat* format, AVCodecParameters* par)
{
    unsigned int tag = 0;
    // The tag also stays when the format has no tag table, or has no tag of its own for this
    // codec. Otherwise it is zeroed below, which leaves the choice to the muxer.
    if (!format->codec_tag || av_codec_get_id(format->codec_tag, par->codec_tag) == par->codec_id
        || !av_codec_get_tag2(format->codec_tag, par->codec_id, &tag))
        return;
    par->codec_tag = 0;
}

// The new stream belongs to the output context from its creation, so the early returns have
// nothing to free themselves.
int copy_stream(const AVStream* in, AVFormatContext* out)
{
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    if (const int code = avcodec_parameters_copy(stream->codecpar, in->codecpar); code < 0)
        return code;
    keep_usable_tag(out->oformat, stream->codecpar);
    // This is a request to the muxer, which may settle on another time base when the header is
    // written.
    stream->time_base = in->time_base;
    stream->avg_frame_rate = in->avg_frame_rate;
    stream->r_frame_rate = in->r_frame_rate;
    stream->sample_aspect_ratio = in->sample_aspect_ratio;
    stream->disposition = in->disposition;
    av_dict_copy(&stream->metadata, in->metadata, 0);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData& side = in->side_data[i];
        uint8_t* data = av_stream_new_side_data(stream, side.type, side.size);
        if (!data)
            return AVERROR(ENOMEM);
        memcpy(data, side.data, side.size);
    }
    return 0;
}

int copy_chapters(const AVFormatContext* in, AVFormatContext* out)
{
    if (in->nb_chapters == 0)
        return 0;
    // The array and its chapters come from FFmpeg's allocator because avformat_free_context
    // releases them with the matching free.
    out->chapters = static_cast<AVChapter**>(av_calloc(in->nb_chapters, sizeof(AVChapter*)));
    if (!out->chapters)
        return AVERROR(ENOMEM);
    for (unsigned int i = 0; i < in->nb_chapters; ++i) {
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!chapter)
            return AVERROR(ENOMEM);
        const AVChapter* from = in->chapters[i];
        chapter->id = from->id;
        chapter->time_base = from->time_base;
        chapter->start = from->start;
        chapter->end = from->end;
        av_dict_copy(&chapter->metadata, from->metadata, 0);
        // The count grows only once a chapter is filled in, so a failed allocation midway leaves a
        // context that can still be freed correctly.
        out->chapters[out->nb_chapters++] = chapter;
    }
    return 0;
}

// Where the file's streams start and its cues run, in microseconds.
struct Timeline {
    int64_t media_start = AV_NOPTS_VALUE; // the earliest picture or sound
    int64_t cues_start = AV_NOPTS_VALUE;
    int64_t cues_end = AV_NOPTS_VALUE;
};

int64_t microseconds(int64_t time, const AVStream* stream)
{
    return av_rescale_q(time, stream->time_base, AV_TIME_BASE_Q);
}

// AV_NOPTS_VALUE is the lowest 64-bit integer, so without the first test no time would compare as
// earlier and the value would stay unset.
void take_earliest(int64_t& earliest, int64_t time)
{
    if (earliest == AV_NOPTS_VALUE || time < earliest)
        earliest = time;
}

// Reads the input to its end, so the caller needs a freshly opened one for copying. `code` is 0
// after a complete read and negative on failure, when the timeline covers just the part read so
// far.
Timeline timeline_of(AVFormatContext* in, int& code)
{
    Timeline timeline;
    libav::Packet packet(av_packet_alloc());
    if (!packet) {
        code = AVERROR(ENOMEM);
        return timeline;
    }
    while ((code = av_read_frame(in, packet.get())) >= 0) {
        const AVStream* stream = in->streams[packet->stream_index];
        const AVMediaType type = stream->codecpar->codec_type;
        if (packet->pts != AV_NOPTS_VALUE) {
            const int64_t start = microseconds(packet->pts, stream);
            if (type == AVMEDIA_TYPE_SUBTITLE) {
                take_earliest(timeline.cues_start, start);
                // A negative duration counts as zero, so a cue's end does not fall before its
                // start.
                const int64_t end =
                    microseconds(packet->pts + std::max<int64_t>(packet->duration, 0), stream);
                if (timeline.cues_end == AV_NOPTS_VALUE || end > timeline.cues_end)
                    timeline.cues_end = end;
            } else if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) {
                take_earliest(timeline.media_start, start);
            }
        }
        av_packet_unref(packet.get());
    }
    code = code == AVERROR_EOF ? 0 : code;
    return timeline;
}

// A cue that was showing where a clip starts comes out of the encode before
// it, and a container that takes no time below zero moves every stream later
// to make room: the picture then starts after the cue. Such a file is moved
// back to start with its picture and sound, the cue cut to start there too.
int64_t shift_of(const Timeline& timeline)
{
    // Ten milliseconds, in microseconds. Cues at 0 with a picture at 1500000 give a shift of
    // 1500000; cues at 1495000 are within the slack and give none.
    constexpr int64_t slack = AV_TIME_BASE / 100;
    if (timeline.media_start == AV_NOPTS_VALUE || timeline.cues_start == AV_NOPTS_VALUE
        || timeline.cues_start + slack >= timeline.media_start)
        return 0;
    return timeline.media_start;
}

// Writes the whole copy; `end_time` counts from the start after the shift, both in microseconds.
// The steps follow the muxer's order: streams, tags and chapters, open file, header, packets,
// trailer. The file is closed when `out` goes out of scope.
QString cut_into(AVFormatContext* in, const QString& target, int64_t shift, int64_t end_time)
{
    const libav::CollectErrors errors;
    const QByteArray name = QFile::encodeName(target);
    // The file's ending names the kind of file written: the same as the source's.
    AVFormatContext* made = nullptr;
    const int code_made = avformat_alloc_output_context2(&made, nullptr, nullptr, name.constData());
    if (code_made < 0 || !made)
        return why(code_made, errors);
    int code = 0;
    Output out(made);
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned int i = 0; i < in->nb_streams; ++i) {
        if ((code = copy_stream(in->streams[i], out.get())) < 0)
            return why(code, errors);
        map[i] = static_cast<int>(out->nb_streams) - 1;
    }
    av_dict_copy(&out->metadata, in->metadata, 0);
    if ((code = copy_chapters(in, out.get())) < 0)
        return why(code, errors);
    if ((code = avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE)) < 0)
        return why(code, errors);
    if ((code = avformat_write_header(out.get(), nullptr)) < 0)
        return why(code, errors);
    libav::Packet packet(av_packet_alloc());
    if (!packet)
        return why(AVERROR(ENOMEM), errors);
    while ((code = av_read_frame(in, packet.get())) >= 0) {
        const AVStream* from = in->streams[packet->stream_index];
        const int to = map[static_cast<std::size_t>(packet->stream_index)];
        // The shift is converted for each packet because streams count in different units: 1.5
        // seconds is 135000 at 1/90000 but 1500 at 1/1000.
        const int64_t back = av_rescale_q(shift, AV_TIME_BASE_Q, from->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= back;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= back;
        if (from->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && packet->pts != AV_NOPTS_VALUE) {
            // The cue loses the part before zero and keeps its end: at -500 with a duration of
            // 2000 it becomes 0 with 1500. One that ended before zero gets a duration of 0.
            if (packet->pts < 0) {
                if (packet->duration > 0)
                    packet->duration = std::max<int64_t>(packet->duration + packet->pts, 0);
                packet->pts = 0;
                packet->dts = 0;
            }
            const int64_t end = av_rescale_q(end_time, AV_TIME_BASE_Q, from->time_base);
            if (packet->pts >= end) {
                // A dropped packet must be released here, since it does not reach the write call
                // that would take over its data.
                av_packet_unref(packet.get());
                continue;
            }
            // With the end at 10000, a cue at 9000 lasting 3000 is shortened to 1000.
            if (packet->pts + packet->duration > end)
                packet->duration = end - packet->pts;
        }
        packet->stream_index = to;
        // Uses the output stream's time base as it stands after the header was written, which may
        // differ from the source's.
        av_packet_rescale_ts(packet.get(), from->time_base, out->streams[to]->time_base);
        // The byte position belonged to the source file, so it is marked unknown.
        packet->pos = -1;
        // This call takes over the packet's data and leaves the packet blank, so no unref follows.
        if ((code = av_interleaved_write_frame(out.get(), packet.get())) < 0)
            return why(code, errors);
    }
    // The loop ends on any negative code; all but end of file mean that the copy is incomplete.
    if (code != AVERROR_EOF)
        return why(code, errors);
    if ((code = av_write_trailer(out.get())) < 0)
        return why(code, errors);
    return {};
}
} // namespace

QString end_subtitles_at(const QString& path, double seconds)
{
    // The negated test also turns away NaN; the file is then left alone and the call counts as
    // done.
    if (!(seconds > 0.0))
        return {};
    libav::Deadline deadline{libav::Clock::time_point::max()};
    int64_t shift = 0;
    int64_t end_time = 0;
    {
        libav::Opened opened = libav::open_media(path, deadline, false);
        if (!opened.input)
            return opened.reason;
        int code = 0;
        const Timeline timeline = timeline_of(opened.input.get(), code);
        if (code < 0)
            return libav::error_text(code);
        shift = shift_of(timeline);
        end_time = static_cast<int64_t>(std::llround(seconds * AV_TIME_BASE));
        // Nothing to do without cues, or when they end in time and no shift is due. A shift forces
        // the rewrite even if the cues end early enough. Leaving this block closes the first input
        // before the second is opened.
        if (timeline.cues_end == AV_NOPTS_VALUE || (shift == 0 && timeline.cues_end <= end_time))
            return {};
    }
    libav::Opened opened = libav::open_media(path, deadline, false);
    if (!opened.input)
        return opened.reason;
    const QFileInfo file(path);
    // Beside the file, with its ending, so that the same kind of file is written.
    const QString cut = file.dir().filePath(QStringLiteral(".cut-") + file.fileName());
    // Clears a copy that an interrupted run may have left under the same name.
    QFile::remove(cut);
    const QString problem = cut_into(opened.input.get(), cut, shift, end_time);
    // The source is closed before the rename, since Windows does not replace a file that is held
    // open this way.
    opened.input.reset();
    if (!problem.isEmpty()) {
        QFile::remove(cut);
        return problem;
    }
    // On POSIX systems this replaces the old file in one step, which works because both names are
    // in the same directory. QFile::rename would refuse an existing target.
    if (std::rename(QFile::encodeName(cut).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(cut);
        return QStringLiteral("cannot replace %1").arg(path);
    }
    return {};
}

} // namespace kestu
