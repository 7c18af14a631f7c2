/*
 * Reads media files with FFmpeg's libraries for three purposes: a JSON document shaped like
 * ffprobe's, a check that the first video frame decodes, and a video length measured from packet
 * times. Each entry point starts its own deadline and hands it to open_media, which leaves a
 * pointer to it in the opened context, so the deadline has to outlive the input. The document is
 * then built stream by stream from the context. The frame check feeds packets to a single-threaded
 * decoder while a collector on the same thread gathers the libraries' error lines. The measurement
 * only walks the packets.
 */
#include "media/library_probe.h"

#include "media/library_io.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <cstdarg>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace kestu {

using namespace libav;

namespace {

// --------------------------------------------------------------- document
// The text forms below are ffprobe's: times with six decimals, rates and
// ratios as fractions, bit rates, sample rates and frame counts as decimal
// text, and members ffprobe leaves out when it has no value left out here.

QString seconds_text(int64_t timestamp, AVRational time_base)
{
    // A timestamp of 3003 in a time base of 1/90000 gives "0.033367". AV_NOPTS_VALUE gets no
    // special handling here, so stream_of and format_of test their durations before calling.
    return QString::asprintf("%f", static_cast<double>(timestamp) * av_q2d(time_base));
}

// Nothing is divided or reduced: 30000/1001 stays "30000/1001", and an unknown rate of 0/0 is
// written as "0/0".
QString ratio_text(AVRational ratio, QChar separator)
{
    return QString::number(ratio.num) + separator + QString::number(ratio.den);
}

QJsonObject tags_of(const AVDictionary* dictionary)
{
    QJsonObject tags;
    const AVDictionaryEntry* entry = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back in moves on to the next one. If a key occurs twice, the later value replaces the
    // earlier one in the object.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
        tags.insert(QString::fromUtf8(entry->key), QString::fromUtf8(entry->value));
    return tags;
}

// An unknown order gives an empty string, which stream_of takes as the sign to leave the member
// out.
QString field_order_name(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_PROGRESSIVE:
        return QStringLiteral("progressive");
    case AV_FIELD_TT:
        return QStringLiteral("tt");
    case AV_FIELD_BB:
        return QStringLiteral("bb");
    case AV_FIELD_TB:
        return QStringLiteral("tb");
    case AV_FIELD_BT:
        return QStringLiteral("bt");
    default:
        return {};
    }
}

QJsonObject disposition_of(int disposition)
{
    QJsonObject flags;
    // Every bit that has a name gets a member, set or not: a disposition of 1 gives "default" the
    // value 1 and the other names 0. Bits without a name are skipped.
    for (int bit = 0; bit < 32; ++bit) {
        if (const char* name = av_disposition_to_string(1 << bit))
            flags.insert(QString::fromUtf8(name), (disposition >> bit) & 1);
    }
    return flags;
}

QJsonArray side_data_of(const AVStream* stream)
{
    QJsonArray list;
    // Shared by both branches of the version check below, so the entries look the same whichever
    // structure holds the side data.
    const auto add = [&list](AVPacketSideDataType type, const uint8_t* data, size_t size) {
        QJsonObject entry;
        if (const char* name = av_packet_side_data_name(type))
            entry.insert(QStringLiteral("side_data_type"), QString::fromUtf8(name));
        // The rotation is computed from nine 32-bit integers, so a shorter block must not be read
        // as a matrix; its entry then carries the type name only.
        if (type == AV_PKT_DATA_DISPLAYMATRIX && size >= 9 * sizeof(int32_t)) {
            // ffprobe writes the angle as a whole number, cut towards zero.
            const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
            entry.insert(QStringLiteral("rotation"), static_cast<qint64>(degrees));
        }
        list.append(entry);
    };
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
    // From this libavcodec version on, a stream's side data is kept with its codec parameters;
    // before it, on the AVStream itself.
    const AVCodecParameters* parameters = stream->codecpar;
    for (int i = 0; i < parameters->nb_coded_side_data; ++i)
        add(parameters->coded_side_data[i].type, parameters->coded_side_data[i].data,
            parameters->coded_side_data[i].size);
#else
    for (int i = 0; i < stream->nb_side_data; ++i)
        add(stream->side_data[i].type, stream->side_data[i].data, stream->side_data[i].size);
#endif
    return list;
}

// Builds one entry of "streams": members for the media type first, then those common to all types.
// Values that are unknown are mostly left out rather than written as zero, so a reader must expect
// members to be absent.
QJsonObject stream_of(AVFormatContext* context, AVStream* stream)
{
    const AVCodecParameters* parameters = stream->codecpar;
    QJsonObject entry;
    entry.insert(QStringLiteral("index"), stream->index);
    if (const AVCodecDescriptor* codec = avcodec_descriptor_get(parameters->codec_id))
        entry.insert(QStringLiteral("codec_name"), QString::fromUtf8(codec->name));
    if (const char* type = av_get_media_type_string(parameters->codec_type))
        entry.insert(QStringLiteral("codec_type"), QString::fromUtf8(type));

    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
        entry.insert(QStringLiteral("width"), parameters->width);
        entry.insert(QStringLiteral("height"), parameters->height);
        // The guess weighs the container's ratio against the codec's, which is why the format
        // context is needed here. A numerator of 0 means unknown.
        const AVRational sar = av_guess_sample_aspect_ratio(context, stream, nullptr);
        if (sar.num)
            entry.insert(QStringLiteral("sample_aspect_ratio"), ratio_text(sar, u':'));
        // A stream whose pixel format was not found has no name for it, and the member is left
        // out.
        if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format)))
            entry.insert(QStringLiteral("pix_fmt"), QString::fromUtf8(name));
        if (const QString order = field_order_name(parameters->field_order); !order.isEmpty())
            entry.insert(QStringLiteral("field_order"), order);
        break;
    }
    case AVMEDIA_TYPE_AUDIO:
        entry.insert(QStringLiteral("sample_rate"), QString::number(parameters->sample_rate));
        entry.insert(QStringLiteral("channels"), parameters->ch_layout.nb_channels);
        // With an unspecified order only the number of channels is known, so there is no layout to
        // name.
        if (parameters->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
            char layout[128] = {};
            if (av_channel_layout_describe(&parameters->ch_layout, layout, sizeof layout) > 0)
                entry.insert(QStringLiteral("channel_layout"), QString::fromUtf8(layout));
        }
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        // Text subtitles usually have no picture size; a zero is left out, unlike the width and
        // height of a video stream.
        if (parameters->width)
            entry.insert(QStringLiteral("width"), parameters->width);
        if (parameters->height)
            entry.insert(QStringLiteral("height"), parameters->height);
        break;
    default:
        break;
    }

    // Both rates are written for every stream type, so one without a frame rate shows "0/0".
    entry.insert(QStringLiteral("r_frame_rate"), ratio_text(stream->r_frame_rate, u'/'));
    entry.insert(QStringLiteral("avg_frame_rate"), ratio_text(stream->avg_frame_rate, u'/'));
    if (stream->duration != AV_NOPTS_VALUE)
        entry.insert(QStringLiteral("duration"), seconds_text(stream->duration, stream->time_base));
    if (parameters->bit_rate > 0)
        entry.insert(QStringLiteral("bit_rate"), QString::number(parameters->bit_rate));
    // Zero stands for an unknown count, not for an empty stream.
    if (stream->nb_frames)
        entry.insert(QStringLiteral("nb_frames"), QString::number(stream->nb_frames));
    entry.insert(QStringLiteral("disposition"), disposition_of(stream->disposition));
    if (const QJsonObject tags = tags_of(stream->metadata); !tags.isEmpty())
        entry.insert(QStringLiteral("tags"), tags);
    if (const QJsonArray side_data = side_data_of(stream); !side_data.isEmpty())
        entry.insert(QStringLiteral("side_data_list"), side_data);
    return entry;
}

QJsonObject format_of(const AVFormatContext* context)
{
    QJsonObject format;
    format.insert(QStringLiteral("nb_streams"), static_cast<int>(context->nb_streams));
    format.insert(QStringLiteral("format_name"), QString::fromUtf8(context->iformat->name));
    // The container's duration counts in AV_TIME_BASE units, microseconds, not in a stream's time
    // base: 2500000 becomes "2.500000".
    if (context->duration != AV_NOPTS_VALUE)
        format.insert(QStringLiteral("duration"), seconds_text(context->duration, AV_TIME_BASE_Q));
    if (context->bit_rate > 0)
        format.insert(QStringLiteral("bit_rate"), QString::number(context->bit_rate));
    return format;
}

// Each boundary is given twice, as raw ticks and as seconds: a start of 1500 with a time base of
// 1/1000 also yields a start_time of "1.500000".
QJsonArray chapters_of(const AVFormatContext* context)
{
    QJsonArray chapters;
    for (unsigned i = 0; i < context->nb_chapters; ++i) {
        const AVChapter* chapter = context->chapters[i];
        QJsonObject entry;
        entry.insert(QStringLiteral("id"), static_cast<qint64>(chapter->id));
        entry.insert(QStringLiteral("time_base"), ratio_text(chapter->time_base, u'/'));
        entry.insert(QStringLiteral("start"), static_cast<qint64>(chapter->start));
        entry.insert(QStringLiteral("start_time"),
                     seconds_text(chapter->start, chapter->time_base));
        entry.insert(QStringLiteral("end"), static_cast<qint64>(chapter->end));
        entry.insert(QStringLiteral("end_time"), seconds_text(chapter->end, chapter->time_base));
        if (const QJsonObject tags = tags_of(chapter->metadata); !tags.isEmpty())
            entry.insert(QStringLiteral("tags"), tags);
        chapters.append(entry);
    }
    return chapters;
}

} // namespace

LibraryProbe probe_with_library(const QString& path, std::chrono::milliseconds timeout,
                                bool chapters)
{
    // Declared before the opened input so that it is destroyed after it: the context's interrupt
    // callback keeps a pointer to this object.
    Deadline deadline{Clock::now() + timeout};
    Opened opened = open_media(path, deadline);
    LibraryProbe probe;
    probe.outcome = opened.outcome;
    if (opened.outcome != LibraryProbe::Outcome::Read) {
        // A time-out gets a text of its own, since the library would only report an interrupted
        // call. A timeout of 2500 ms reads "timed out after 2.5 seconds".
        probe.reason = opened.outcome == LibraryProbe::Outcome::TimedOut
                           ? QStringLiteral("timed out after %1 seconds").arg(seconds_of(timeout))
                           : opened.reason;
        return probe;
    }
    AVFormatContext* context = opened.input.get();
    QJsonArray streams;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        streams.append(stream_of(context, context->streams[i]));
    probe.document.insert(QStringLiteral("streams"), streams);
    // When chapters are asked for and the file has none, the member is an empty array; when they
    // are not asked for, it is absent.
    if (chapters)
        probe.document.insert(QStringLiteral("chapters"), chapters_of(context));
    probe.document.insert(QStringLiteral("format"), format_of(context));
    return probe;
}

namespace {
// What the first frame's check works with: its deadline, and the libraries'
// own lines, which say more than an error code.
class DecodeWatch {
public:
    // The time starts to run and error lines start to be collected here, before the file is
    // opened, so lines written during the opening count too. The outcome is kept by reference and
    // must outlive this object.
    DecodeWatch(std::chrono::milliseconds timeout, LibraryProbe::Outcome& outcome)
        : deadline{Clock::now() + timeout},
          m_timed_out(
              QStringLiteral("the decode timed out after %1 seconds").arg(seconds_of(timeout))),
          m_outcome(outcome)
    {
    }

    // The libraries' last line, or the fallback when they said nothing.
    QString problem(const QString& fallback) const
    {
        const QStringList lines = m_errors.lines();
        return lines.isEmpty() ? fallback : without_addresses(lines.last());
    }
    // Any line the libraries wrote while all went well.
    QString said() const
    {
        const QStringList lines = m_errors.lines();
        return lines.isEmpty() ? QString() : without_addresses(lines.last());
    }
    // Sets the outcome and returns the text together, so that a caller returning this value cannot
    // report one without the other.
    QString timed_out()
    {
        m_outcome = LibraryProbe::Outcome::TimedOut;
        return m_timed_out;
    }
    void set_outcome(LibraryProbe::Outcome outcome) { m_outcome = outcome; }

    // Public and mutable because open_media and interrupt_when_late both work on it and set its
    // passed flag.
    Deadline deadline;

private:
    // Registers itself for the current thread when constructed and restores the previous collector
    // when destroyed, so a DecodeWatch has to be created, used and destroyed on one thread.
    const CollectErrors m_errors;
    QString m_timed_out;
    LibraryProbe::Outcome& m_outcome;
};

// The stream returned still belongs to the context and is valid only as long as the input is open.
AVStream* first_video_stream(AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            return context->streams[i];
    }
    return nullptr;
}

using Decoder = std::unique_ptr<AVCodecContext, FreeDecoder>;

// The stream's decoder, on one thread: every line it writes is written on
// this one. "" or why it cannot be opened.
QString open_decoder(const DecodeWatch& check, const AVStream* video, Decoder& decoder)
{
    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    if (!codec) {
        const AVCodecDescriptor* described = avcodec_descriptor_get(video->codecpar->codec_id);
        return QStringLiteral("no decoder for %1")
            .arg(described ? QString::fromUtf8(described->name) : QStringLiteral("its codec"));
    }
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder)
        return error_text(AVERROR(ENOMEM));
    int error = avcodec_parameters_to_context(decoder.get(), video->codecpar);
    if (error < 0)
        return check.problem(error_text(error));
    // Tells the decoder the unit of the packets' timestamps, which the codec parameters copied
    // above do not hold.
    decoder->pkt_timebase = video->time_base;
    decoder->thread_count = 1;
    error = avcodec_open2(decoder.get(), codec, nullptr);
    return error < 0 ? check.problem(error_text(error)) : QString();
}

// Packets of the video stream through the decoder until its first frame
// comes out into `frame`; "" or why none does.
QString decode_until_first_frame(DecodeWatch& check, AVFormatContext* context,
                                 const AVStream* video, AVCodecContext* decoder, AVFrame* frame)
{
    const std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!packet)
        return error_text(AVERROR(ENOMEM));
    // Set once the file has ended. From then on nothing is read, and the decoder only hands out
    // frames it has held back.
    bool flushing = false;
    while (true) {
        // The interrupt callback covers only reading, so time spent in the decoder is checked
        // here, once per packet.
        if (interrupt_when_late(&check.deadline))
            return check.timed_out();
        int error = 0;
        if (!flushing) {
            error = av_read_frame(context, packet.get());
            if (error == AVERROR_EOF) {
                // A null packet tells the decoder that no more input comes. A file with a single
                // packet may need this: the first receive returns EAGAIN, and the frame appears
                // only after the flush.
                flushing = true;
                error = avcodec_send_packet(decoder, nullptr);
            } else if (error < 0) {
                // The passed flag tells a read broken off by the deadline from a real read error.
                return check.deadline.passed ? check.timed_out() : check.problem(error_text(error));
            } else if (packet->stream_index != video->index) {
                av_packet_unref(packet.get());
                continue;
            } else {
                error = avcodec_send_packet(decoder, packet.get());
                av_packet_unref(packet.get());
            }
            // EAGAIN and AVERROR_EOF are not failures of the data; the receive call below decides
            // what they mean.
            if (error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF)
                return check.problem(error_text(error));
        }
        error = avcodec_receive_frame(decoder, frame);
        if (error == 0)
            return {};
        if (error == AVERROR_EOF)
            return check.problem(QStringLiteral("no frame of the video decodes"));
        if (error != AVERROR(EAGAIN))
            return check.problem(error_text(error));
        // EAGAIN normally asks for another packet, but none can follow the flush. Without this
        // return the loop would spin until the deadline.
        if (flushing)
            return check.problem(QStringLiteral("no frame of the video decodes"));
    }
}

QString first_frame_problem(const QString& path, std::chrono::milliseconds timeout,
                            LibraryProbe::Outcome& outcome)
{
    DecodeWatch check(timeout, outcome);
    Opened opened = open_media(path, check.deadline);
    // Records how the opening went; a later time-out overwrites it through timed_out(). Decoding
    // failures leave it at Read and are told by the returned text alone.
    check.set_outcome(opened.outcome);
    if (opened.outcome == LibraryProbe::Outcome::TimedOut)
        return check.timed_out();
    if (!opened.input)
        return opened.reason;
    AVFormatContext* context = opened.input.get();
    AVStream* video = first_video_stream(context);
    if (!video)
        return QStringLiteral("no video stream");
    Decoder decoder;
    if (QString problem = open_decoder(check, video, decoder); !problem.isEmpty())
        return problem;
    const std::unique_ptr<AVFrame, FreeFrame> frame(av_frame_alloc());
    if (!frame)
        return error_text(AVERROR(ENOMEM));
    // Discard what is not needed for the first video frame.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i] != video)
            context->streams[i]->discard = AVDISCARD_ALL;
    }
    if (QString problem =
            decode_until_first_frame(check, context, video, decoder.get(), frame.get());
        !problem.isEmpty())
        return problem;
    // A decoder that hides damage still says so, in its log or on the frame.
    if (const QString said = check.said(); !said.isEmpty())
        return said;
    // Comes after the log check, so this general text is used only when the libraries wrote no
    // line of their own.
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags)
        return QStringLiteral("the first frame is damaged");
    return {};
}
} // namespace

FirstFrameCheck decode_first_frame(const QString& path, std::chrono::milliseconds timeout)
{
    FirstFrameCheck check;
    // first_frame_problem changes this through its reference parameter while it runs.
    check.outcome = LibraryProbe::Outcome::Read;
    check.problem = first_frame_problem(path, timeout, check.outcome);
    return check;
}

} // namespace kestu

namespace kestu {

std::optional<double> measured_video_length(const QString& path, std::chrono::milliseconds timeout)
{
    libav::Deadline deadline{libav::Clock::now() + timeout};
    const libav::Opened opened = libav::open_media(path, deadline, false);
    if (!opened.input)
        return std::nullopt;
    AVFormatContext* input = opened.input.get();
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return std::nullopt;
    const AVStream* stream = input->streams[video];
    const libav::Packet packet(av_packet_alloc());
    if (!packet)
        return std::nullopt;
    // Both are in the stream's time base, and AV_NOPTS_VALUE means that no packet with a time has
    // been seen yet.
    int64_t first = AV_NOPTS_VALUE;
    int64_t last_end = AV_NOPTS_VALUE;
    long long frames = 0;
    bool lengths_known = true;
    int code = 0;
    while ((code = av_read_frame(input, packet.get())) >= 0) {
        if (packet->stream_index == video) {
            ++frames;
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE) {
                // Packets arrive in decoding order, which can differ from display order, so the
                // earliest start and the latest end are searched for instead of taking the first
                // and last packet.
                if (first == AV_NOPTS_VALUE || time < first)
                    first = time;
                // One timed packet without a duration is enough to turn this false for the whole
                // file.
                lengths_known = lengths_known && packet->duration > 0;
                const int64_t end = time + std::max<int64_t>(packet->duration, 0);
                if (last_end == AV_NOPTS_VALUE || end > last_end)
                    last_end = end;
            }
        }
        av_packet_unref(packet.get());
    }
    // Any code but end of file means that reading stopped early, and a length from part of the
    // packets would be too short.
    if (code != AVERROR_EOF || frames == 0)
        return std::nullopt;
    const AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    // The length of one frame in seconds, the inverse of the rate: 25/1 gives 0.04. It is 0 when
    // neither rate is known.
    const double frame = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0.0;
    // A packet without a length of its own lasts a frame.
    double seconds = static_cast<double>(frames) * frame;
    // Times are preferred to the frame count. With 25 packets at 0, 40, … 960 in 1/1000 and no
    // durations, the span is 0.96 s, and the added frame of 0.04 s makes it 1 s. Without usable
    // times, 250 frames at 25 per second count as 10 s.
    if (first != AV_NOPTS_VALUE && last_end > first)
        seconds = static_cast<double>(last_end - first) * av_q2d(stream->time_base)
                  + (lengths_known ? 0.0 : frame);
    // Reached with 0 when the file gives neither usable times nor a frame rate. Written as a
    // negation so that a NaN is refused as well.
    if (!(seconds > 0.0))
        return std::nullopt;
    return seconds;
}

} // namespace kestu
