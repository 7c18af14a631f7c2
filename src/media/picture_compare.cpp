#include "media/picture_compare.h"

#include <QLibrary>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "media/library_io.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version_major.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace kestu {

using namespace libav;

namespace {

// FFmpeg's filter library, loaded on the first comparison: it brings some
// thirty libraries of its own (speech, fonts, Vulkan, linear algebra), which
// a process that never measures a picture need not load.
struct FilterLibrary {
    decltype(&::av_buffersink_get_frame) av_buffersink_get_frame = nullptr;
    decltype(&::av_buffersink_get_time_base) av_buffersink_get_time_base = nullptr;
    decltype(&::av_buffersrc_add_frame_flags) av_buffersrc_add_frame_flags = nullptr;
    decltype(&::avfilter_get_by_name) avfilter_get_by_name = nullptr;
    decltype(&::avfilter_graph_alloc) avfilter_graph_alloc = nullptr;
    decltype(&::avfilter_graph_config) avfilter_graph_config = nullptr;
    decltype(&::avfilter_graph_create_filter) avfilter_graph_create_filter = nullptr;
    decltype(&::avfilter_graph_free) avfilter_graph_free = nullptr;
    decltype(&::avfilter_graph_parse_ptr) avfilter_graph_parse_ptr = nullptr;
    decltype(&::avfilter_inout_alloc) avfilter_inout_alloc = nullptr;
    decltype(&::avfilter_inout_free) avfilter_inout_free = nullptr;
};

FilterLibrary g_filters;
QString g_filters_problem;

const FilterLibrary& filters()
{
    return g_filters;
}

// Loads the library once; false, with the reason, when it cannot be.
bool load_filters(QString& problem)
{
    static std::once_flag once;
    std::call_once(once, [] {
        QLibrary library(QStringLiteral("avfilter"), LIBAVFILTER_VERSION_MAJOR);
        if (!library.load()) {
            g_filters_problem = library.errorString();
            return;
        }
        FilterLibrary loaded;
        bool complete = true;
        const auto resolve = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name));
            complete = complete && function;
        };
        resolve(loaded.av_buffersink_get_frame, "av_buffersink_get_frame");
        resolve(loaded.av_buffersink_get_time_base, "av_buffersink_get_time_base");
        resolve(loaded.av_buffersrc_add_frame_flags, "av_buffersrc_add_frame_flags");
        resolve(loaded.avfilter_get_by_name, "avfilter_get_by_name");
        resolve(loaded.avfilter_graph_alloc, "avfilter_graph_alloc");
        resolve(loaded.avfilter_graph_config, "avfilter_graph_config");
        resolve(loaded.avfilter_graph_create_filter, "avfilter_graph_create_filter");
        resolve(loaded.avfilter_graph_free, "avfilter_graph_free");
        resolve(loaded.avfilter_graph_parse_ptr, "avfilter_graph_parse_ptr");
        resolve(loaded.avfilter_inout_alloc, "avfilter_inout_alloc");
        resolve(loaded.avfilter_inout_free, "avfilter_inout_free");
        if (!complete) {
            g_filters_problem =
                QStringLiteral("%1 lacks a function it should have").arg(library.fileName());
            return;
        }
        g_filters = loaded;
    });
    problem = g_filters_problem.isEmpty() ? QString()
                                          : QStringLiteral("FFmpeg's filter library cannot be "
                                                           "loaded: %1")
                                                .arg(g_filters_problem);
    return g_filters_problem.isEmpty();
}

// Opening a file and reading its stream parameters may take this long.
constexpr std::chrono::seconds OPEN_TIME_OUT{60};

struct FreeGraph {
    void operator()(AVFilterGraph* graph) const { filters().avfilter_graph_free(&graph); }
};
using Graph = std::unique_ptr<AVFilterGraph, FreeGraph>;

struct FreeInOut {
    void operator()(AVFilterInOut* list) const { filters().avfilter_inout_free(&list); }
};
using InOut = std::unique_ptr<AVFilterInOut, FreeInOut>;

std::optional<AVRational> grid_rate_of(const QString& text)
{
    AVRational rate{0, 1};
    if (text.isEmpty() || av_parse_video_rate(&rate, text.toUtf8().constData()) < 0 || rate.num <= 0
        || rate.den <= 0)
        return std::nullopt;
    return rate;
}

QString buffer_args(const AVFrame* frame, AVRational time_base)
{
    const AVRational aspect =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    return QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
        .arg(frame->width)
        .arg(frame->height)
        .arg(frame->format)
        .arg(time_base.num)
        .arg(time_base.den)
        .arg(aspect.num)
        .arg(aspect.den);
}

// A graph from `inputs` buffer sources to one buffer sink, through `chain`
// ("[a][b]…[out]" with the sources' labels and "out"). Empty on failure,
// with the reason in `problem`.
struct BuiltGraph {
    Graph graph;
    std::vector<AVFilterContext*> sources;
    AVFilterContext* sink = nullptr;
};

BuiltGraph build_graph(const std::vector<std::pair<QString, QString>>& inputs, const QString& chain,
                       int threads, QString& problem)
{
    BuiltGraph built;
    built.graph.reset(filters().avfilter_graph_alloc());
    if (!built.graph) {
        problem = error_text(AVERROR(ENOMEM));
        return {};
    }
    if (threads > 0)
        built.graph->nb_threads = threads;
    AVFilterInOut* outputs = nullptr; // the sources' open pads, as the chain sees them
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
        AVFilterContext* source = nullptr;
        int error = filters().avfilter_graph_create_filter(
            &source, filters().avfilter_get_by_name("buffer"), it->first.toUtf8().constData(),
            it->second.toUtf8().constData(), nullptr, built.graph.get());
        if (error < 0) {
            filters().avfilter_inout_free(&outputs);
            problem = error_text(error);
            return {};
        }
        built.sources.insert(built.sources.begin(), source);
        AVFilterInOut* pad = filters().avfilter_inout_alloc();
        pad->name = av_strdup(it->first.toUtf8().constData());
        pad->filter_ctx = source;
        pad->pad_idx = 0;
        pad->next = outputs;
        outputs = pad;
    }
    InOut open_outputs(outputs);
    int error = filters().avfilter_graph_create_filter(&built.sink,
                                                       filters().avfilter_get_by_name("buffersink"),
                                                       "out", nullptr, nullptr, built.graph.get());
    if (error < 0) {
        problem = error_text(error);
        return {};
    }
    InOut open_inputs(filters().avfilter_inout_alloc());
    open_inputs->name = av_strdup("out");
    open_inputs->filter_ctx = built.sink;
    open_inputs->pad_idx = 0;
    open_inputs->next = nullptr;
    AVFilterInOut* ins = open_inputs.release();
    AVFilterInOut* outs = open_outputs.release();
    error = filters().avfilter_graph_parse_ptr(built.graph.get(), chain.toUtf8().constData(), &ins,
                                               &outs, nullptr);
    filters().avfilter_inout_free(&ins);
    filters().avfilter_inout_free(&outs);
    if (error >= 0)
        error = filters().avfilter_graph_config(built.graph.get(), nullptr);
    if (error < 0) {
        problem = error_text(error);
        return {};
    }
    return built;
}

// One side's pictures, slot by slot on the grid: each span's pictures in
// time order, a picture repeated where the side has none for a slot, a
// picture dropped where two fall on one.
class SideReader {
public:
    enum class Got { Picture, End, Failed };

    SideReader(const PictureSide& side, int threads) : m_side(side), m_threads(threads) {}

    QString problem() const { return m_problem; }

    bool open()
    {
        m_deadline.end = Clock::now() + OPEN_TIME_OUT;
        Opened opened = open_media(m_side.file, m_deadline, false);
        if (!opened.input) {
            m_problem = opened.outcome == LibraryProbe::Outcome::TimedOut
                            ? QStringLiteral("%1: opening it timed out").arg(name())
                            : QStringLiteral("%1: %2").arg(name(), opened.reason);
            return false;
        }
        m_input = std::move(opened.input);
        // Reading from here on has no deadline: the caller's steering stops it.
        m_deadline.end = Clock::time_point::max();
        AVFormatContext* context = m_input.get();
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0)
            return fail(QStringLiteral("no video stream"));
        m_stream = context->streams[index];
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            if (context->streams[i] != m_stream)
                context->streams[i]->discard = AVDISCARD_ALL;
        }
        const AVCodec* codec = avcodec_find_decoder(m_stream->codecpar->codec_id);
        if (!codec)
            return fail(QStringLiteral("no decoder for its video"));
        m_decoder.reset(avcodec_alloc_context3(codec));
        m_packet.reset(av_packet_alloc());
        m_decoded.reset(av_frame_alloc());
        m_pending.reset(av_frame_alloc());
        m_last.reset(av_frame_alloc());
        if (!m_decoder || !m_packet || !m_decoded || !m_pending || !m_last)
            return fail(error_text(AVERROR(ENOMEM)));
        int error = avcodec_parameters_to_context(m_decoder.get(), m_stream->codecpar);
        if (error < 0)
            return fail(error_text(error));
        m_decoder->pkt_timebase = m_stream->time_base;
        m_decoder->thread_count = m_threads;
        m_decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        error = avcodec_open2(m_decoder.get(), codec, nullptr);
        if (error < 0)
            return fail(error_text(error));

        const double file_start = context->start_time != AV_NOPTS_VALUE
                                      ? static_cast<double>(context->start_time) / AV_TIME_BASE
                                      : 0.0;
        m_origin = file_start + m_side.offset;
        return true;
    }

    // The rate the stream says it has, for a grid not given.
    std::optional<AVRational> stream_rate() const
    {
        for (const AVRational rate : {m_stream->avg_frame_rate, m_stream->r_frame_rate}) {
            if (rate.num > 0 && rate.den > 0)
                return rate;
        }
        return std::nullopt;
    }

    void set_grid(AVRational rate)
    {
        m_rate = av_q2d(rate);
        m_span = -1;
        long long base = 0;
        m_slots.clear();
        m_bases.clear();
        for (const PictureSpan& span : m_side.spans) {
            const long long count = std::max(1LL, std::llround(span.length * m_rate));
            m_bases.push_back(base);
            m_slots.push_back(count);
            base += count;
        }
    }

    // The picture for the next slot into `out`, its slot number (from the
    // first span's first) as its timestamp. As ffmpeg's fps filter does, a
    // slot shows the latest picture whose time rounds to it or before it,
    // and a span's slots begin at its first picture.
    Got next(AVFrame* out)
    {
        while (true) {
            if (m_span < 0 || m_slot >= m_slots[static_cast<std::size_t>(m_span)]) {
                if (!start_span(m_span + 1))
                    return m_problem.isEmpty() ? Got::End : Got::Failed;
                continue;
            }
            // Every picture up to this slot; the last of them stands for it.
            while (true) {
                if (!m_has_pending && !m_span_ended) {
                    const Got got = pull(m_pending.get());
                    if (got == Got::Failed)
                        return got;
                    if (got == Got::End) {
                        m_span_ended = true;
                    } else if (before_span(m_pending.get())) {
                        av_frame_unref(m_pending.get());
                        continue;
                    } else if (slot_of(m_pending.get())
                               >= m_slots[static_cast<std::size_t>(m_span)]) {
                        av_frame_unref(m_pending.get());
                        m_span_ended = true;
                    } else {
                        m_has_pending = true;
                    }
                }
                if (!m_has_pending)
                    break;
                const long long slot = slot_of(m_pending.get());
                if (!m_has_last && slot > m_slot)
                    m_slot = slot; // the span's slots begin at its first picture
                if (slot > m_slot)
                    break;
                av_frame_unref(m_last.get());
                av_frame_move_ref(m_last.get(), m_pending.get());
                m_has_pending = false;
                m_has_last = true;
                m_last_slot = slot;
            }
            if (!m_has_last || (!m_has_pending && m_span_ended && m_slot > m_last_slot)) {
                // Nothing in the span, or its pictures ran out.
                m_slot = m_slots[static_cast<std::size_t>(m_span)];
                continue;
            }
            av_frame_unref(out);
            // A picture no later slot shows is handed over, not shared: the
            // comparing filters write over the picture they are given, and
            // would copy a shared one first.
            if (m_has_pending ? slot_of(m_pending.get()) == m_slot + 1 : m_span_ended)
                av_frame_move_ref(out, m_last.get());
            else
                av_frame_ref(out, m_last.get());
            out->pts = m_bases[static_cast<std::size_t>(m_span)] + m_slot;
            ++m_slot;
            return Got::Picture;
        }
    }

private:
    QString name() const
    {
        const qsizetype slash = m_side.file.lastIndexOf(u'/');
        return slash < 0 ? m_side.file : m_side.file.mid(slash + 1);
    }

    bool fail(const QString& why)
    {
        m_problem = QStringLiteral("%1: %2").arg(name(), why);
        return false;
    }

    // Before the span's start, as a seek before an input drops pictures
    // (to the millisecond its time is written with).
    bool before_span(const AVFrame* frame) const
    {
        return seconds_of_frame(frame) - m_origin
               < m_side.spans[static_cast<std::size_t>(m_span)].start - 0.001;
    }

    // A span's pictures count from its first: the same picture starts the
    // span on both sides although one file's times may be shifted a little
    // (a muxer's start offset, times rounded to the millisecond).
    long long slot_of(const AVFrame* frame)
    {
        const double time = seconds_of_frame(frame);
        if (!m_span_first)
            m_span_first = time;
        return std::llround((time - *m_span_first) * m_rate);
    }

    double seconds_of_frame(const AVFrame* frame) const
    {
        // A filtered picture carries its time as pts (set from the
        // decoder's best guess before the filters).
        const int64_t pts =
            m_side.filters.isEmpty() && frame->best_effort_timestamp != AV_NOPTS_VALUE
                ? frame->best_effort_timestamp
                : frame->pts;
        if (pts == AV_NOPTS_VALUE)
            return m_origin + m_side.spans[static_cast<std::size_t>(m_span)].start;
        return static_cast<double>(pts) * av_q2d(m_frame_base);
    }

    bool start_span(int span)
    {
        if (span >= static_cast<int>(m_side.spans.size()))
            return false;
        m_span = span;
        m_slot = 0;
        m_has_pending = false;
        m_has_last = false;
        m_span_ended = false;
        m_ended = false;
        m_span_first.reset();
        av_frame_unref(m_pending.get());
        av_frame_unref(m_last.get());
        const double start = m_side.spans[static_cast<std::size_t>(span)].start;
        // As a seek before an input: to the key frame at or before the
        // start; the pictures before it are decoded and dropped. A side
        // read from its start is not seeked at all.
        if (span > 0 || start > 0.0) {
            const auto target =
                static_cast<int64_t>(std::llround((m_origin + start) * AV_TIME_BASE));
            const int error = avformat_seek_file(m_input.get(), -1, INT64_MIN, target, target, 0);
            if (error < 0 && start > 0.0) {
                fail(QStringLiteral("cannot seek to %1 s: %2").arg(start).arg(error_text(error)));
                return false;
            }
            avcodec_flush_buffers(m_decoder.get());
            m_graph = BuiltGraph{};
        }
        return true;
    }

    // The next picture of the side in time order (through its filters).
    Got pull(AVFrame* out)
    {
        while (true) {
            if (m_graph.graph) {
                const int error = filters().av_buffersink_get_frame(m_graph.sink, out);
                if (error >= 0) {
                    m_frame_base = filters().av_buffersink_get_time_base(m_graph.sink);
                    return Got::Picture;
                }
                if (error == AVERROR_EOF)
                    return Got::End;
                if (error != AVERROR(EAGAIN)) {
                    fail(error_text(error));
                    return Got::Failed;
                }
            }
            const Got decoded = decode(m_decoded.get());
            if (decoded == Got::Failed)
                return decoded;
            if (m_side.filters.isEmpty()) {
                if (decoded == Got::End)
                    return Got::End;
                av_frame_move_ref(out, m_decoded.get());
                m_frame_base = m_stream->time_base;
                return Got::Picture;
            }
            if (decoded == Got::End) {
                if (!m_graph.graph)
                    return Got::End;
                const int error =
                    filters().av_buffersrc_add_frame_flags(m_graph.sources.front(), nullptr, 0);
                if (error < 0) {
                    fail(error_text(error));
                    return Got::Failed;
                }
                continue;
            }
            if (!m_graph.graph) {
                QString why;
                m_decoded->pts = m_decoded->best_effort_timestamp;
                m_graph = build_graph(
                    {{QStringLiteral("in"), buffer_args(m_decoded.get(), m_stream->time_base)}},
                    QStringLiteral("[in]") + m_side.filters + QStringLiteral("[out]"), m_threads,
                    why);
                if (!m_graph.graph) {
                    fail(why);
                    return Got::Failed;
                }
            }
            m_decoded->pts = m_decoded->best_effort_timestamp;
            const int error = filters().av_buffersrc_add_frame_flags(
                m_graph.sources.front(), m_decoded.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
            av_frame_unref(m_decoded.get());
            if (error < 0) {
                fail(error_text(error));
                return Got::Failed;
            }
        }
    }

    Got decode(AVFrame* frame)
    {
        const CollectErrors errors;
        const auto failed = [&](int error) {
            const QStringList lines = errors.lines();
            fail(lines.isEmpty() ? error_text(error) : without_addresses(lines.last()));
            return Got::Failed;
        };
        while (true) {
            int error = avcodec_receive_frame(m_decoder.get(), frame);
            if (error >= 0)
                return Got::Picture;
            if (error == AVERROR_EOF)
                return Got::End;
            if (error != AVERROR(EAGAIN))
                return failed(error);
            if (m_ended)
                return Got::End;
            error = av_read_frame(m_input.get(), m_packet.get());
            if (error == AVERROR_EOF) {
                m_ended = true;
                avcodec_send_packet(m_decoder.get(), nullptr);
                continue;
            }
            if (error < 0)
                return failed(error);
            if (m_packet->stream_index != m_stream->index) {
                av_packet_unref(m_packet.get());
                continue;
            }
            error = avcodec_send_packet(m_decoder.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            // A damaged packet is the decoder's to conceal, as ffmpeg does.
            if (error < 0 && error != AVERROR_INVALIDDATA && error != AVERROR(EAGAIN))
                return failed(error);
        }
    }

    const PictureSide& m_side;
    int m_threads = 0;
    QString m_problem;
    Deadline m_deadline;
    Input m_input;
    AVStream* m_stream = nullptr;
    Decoder m_decoder;
    Packet m_packet;
    Frame m_decoded;
    Frame m_pending;
    Frame m_last;
    BuiltGraph m_graph;
    AVRational m_frame_base{1, 1};
    double m_origin = 0.0;
    double m_rate = 25.0;
    std::vector<long long> m_slots;
    std::vector<long long> m_bases;
    int m_span = -1;
    long long m_slot = 0;
    long long m_last_slot = 0;          // the slot of the picture in m_last
    std::optional<double> m_span_first; // the time of the span's first picture
    bool m_has_pending = false;
    bool m_has_last = false;
    bool m_span_ended = false;
    bool m_ended = false;
};

// A side read on a thread of its own, a few pictures ahead of the
// comparison: the two sides' decoders run at once.
class SideAhead {
public:
    explicit SideAhead(SideReader& reader) : m_reader(reader)
    {
        m_thread = std::thread([this] { read(); });
    }
    ~SideAhead()
    {
        {
            const std::lock_guard guard(m_lock);
            m_cancelled = true;
        }
        m_changed.notify_all();
        m_thread.join();
        for (AVFrame* frame : m_ready)
            av_frame_free(&frame);
    }
    SideAhead(const SideAhead&) = delete;
    SideAhead& operator=(const SideAhead&) = delete;

    // The next picture into `out`, as SideReader::next gives it.
    SideReader::Got next(AVFrame* out)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
        if (m_ready.empty())
            return m_last;
        AVFrame* frame = m_ready.front();
        m_ready.pop_front();
        lock.unlock();
        m_changed.notify_all();
        av_frame_unref(out);
        av_frame_move_ref(out, frame);
        av_frame_free(&frame);
        return SideReader::Got::Picture;
    }

private:
    // Pictures decoded ahead, at most.
    static constexpr std::size_t AHEAD = 3;

    void read()
    {
        while (true) {
            AVFrame* frame = av_frame_alloc();
            const SideReader::Got got = frame ? m_reader.next(frame) : SideReader::Got::Failed;
            std::unique_lock lock(m_lock);
            if (got != SideReader::Got::Picture || m_cancelled) {
                av_frame_free(&frame);
                m_last = got;
                m_done = true;
                lock.unlock();
                m_changed.notify_all();
                return;
            }
            m_ready.push_back(frame);
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_ready.size() < AHEAD || m_cancelled; });
            if (m_cancelled) {
                m_done = true;
                return;
            }
        }
    }

    SideReader& m_reader;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<AVFrame*> m_ready;
    SideReader::Got m_last = SideReader::Got::End;
    bool m_done = false;
    bool m_cancelled = false;
    std::thread m_thread;
};

double metadata_number(const AVFrame* frame, const char* key, bool& found)
{
    const AVDictionaryEntry* entry = av_dict_get(frame->metadata, key, nullptr, 0);
    if (!entry) {
        found = false;
        return 0.0;
    }
    return QString::fromUtf8(entry->value).toDouble(&found);
}

// Sums what the comparing filters say of each picture.
struct Tally {
    double ssim = 0.0;
    double mse = 0.0;
    long long pictures = 0;
    bool complete = true;

    void add(const AVFrame* frame)
    {
        bool found_ssim = false;
        bool found_mse = false;
        ssim += metadata_number(frame, "lavfi.ssim.All", found_ssim);
        mse += metadata_number(frame, "lavfi.psnr.mse_avg", found_mse);
        complete = complete && found_ssim && found_mse;
        ++pictures;
    }
};

// Pictures are large. With the C library's default, the decoders' buffers
// are mapped fresh from the system for each comparison and every page is
// faulted in again, which costs a short file's measurement as much as its
// decoding; past a comparison's own size, freed memory is kept for the
// next one instead (and still handed back past a few dozen megabytes).
void keep_picture_memory()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int MAPPED_FROM = 16 << 20;
        constexpr int TRIMMED_PAST = 32 << 20;
        ::mallopt(M_MMAP_THRESHOLD, MAPPED_FROM);
        ::mallopt(M_TRIM_THRESHOLD, TRIMMED_PAST);
    });
#endif
}

} // namespace

namespace {
// The comparing filters over pairs of pictures: built for the first pair,
// fed pair after pair, flushed at the end; what they say adds up in the
// tally. Each step gives "" or its problem.
class PairComparison {
public:
    PairComparison(const PictureComparison& comparison, AVRational rate)
        : m_format(comparison.deep ? QStringLiteral("yuv420p10le") : QStringLiteral("yuv420p")),
          m_threads(comparison.threads), m_slot_base(av_inv_q(rate))
    {
    }

    QString feed(AVFrame* d, AVFrame* r)
    {
        if (!m_graph.graph) {
            if (QString why = build(d, r); !why.isEmpty())
                return why;
        }
        int error = filters().av_buffersrc_add_frame_flags(m_graph.sources[0], d, 0);
        if (error >= 0)
            error = filters().av_buffersrc_add_frame_flags(m_graph.sources[1], r, 0);
        return error < 0 ? error_text(error) : drain();
    }

    // The pictures the filters still hold.
    QString flush()
    {
        if (!m_graph.graph)
            return {};
        int error = filters().av_buffersrc_add_frame_flags(m_graph.sources[0], nullptr, 0);
        if (error >= 0)
            error = filters().av_buffersrc_add_frame_flags(m_graph.sources[1], nullptr, 0);
        return error < 0 ? error_text(error) : drain();
    }

    const Tally& tally() const { return m_tally; }
    bool usable() const { return m_out != nullptr; }

private:
    QString build(const AVFrame* d, const AVFrame* r)
    {
        QString why;
        m_graph =
            build_graph({{QStringLiteral("d"), buffer_args(d, m_slot_base)},
                         {QStringLiteral("r"), buffer_args(r, m_slot_base)}},
                        // The source at the output's size, with the scaler the encode
                        // uses; both filters pass their first input on, so SSIM and
                        // PSNR come in one pass.
                        QStringLiteral("[r][d]scale2ref=flags=bicubic[r1][d1];[d1]format=%1[d2];"
                                       "[r1]format=%1,split[r2][r3];[d2][r2]ssim=shortest=1[d3];"
                                       "[d3][r3]psnr=shortest=1[out]")
                            .arg(m_format),
                        m_threads, why);
        return m_graph.graph ? QString() : why;
    }

    QString drain()
    {
        while (true) {
            const int error = filters().av_buffersink_get_frame(m_graph.sink, m_out.get());
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
                return {};
            if (error < 0)
                return error_text(error);
            m_tally.add(m_out.get());
            av_frame_unref(m_out.get());
        }
    }

    QString m_format;
    int m_threads;
    AVRational m_slot_base;
    BuiltGraph m_graph;
    Tally m_tally;
    Frame m_out{av_frame_alloc()};
};

// Both sides opened at once (opening reads and decodes a little of each)
// and put on the comparison's grid; "" or the problem.
QString open_sides(const PictureComparison& comparison, SideReader& distorted,
                   SideReader& reference, AVRational& rate)
{
    std::future<bool> reference_opened =
        std::async(std::launch::async, [&reference] { return reference.open(); });
    const bool distorted_opened = distorted.open();
    const bool reference_open = reference_opened.get();
    if (!distorted_opened)
        return distorted.problem();
    if (!reference_open)
        return reference.problem();
    std::optional<AVRational> grid = grid_rate_of(comparison.frame_rate);
    if (!grid)
        grid = distorted.stream_rate();
    if (!grid)
        return QStringLiteral("the output's frame rate is unknown");
    rate = *grid;
    distorted.set_grid(rate);
    reference.set_grid(rate);
    return {};
}

// Every pair of pictures the sides have for the same slot, through the
// filters; "" or the problem, `stopped` when asked to stop.
QString compare_pairs(SideReader& distorted, SideReader& reference, PairComparison& pairs,
                      const CompareSteering& steering, bool& stopped)
{
    const Frame d(av_frame_alloc());
    const Frame r(av_frame_alloc());
    if (!d || !r || !pairs.usable())
        return error_text(AVERROR(ENOMEM));
    SideAhead distorted_ahead(distorted);
    SideAhead reference_ahead(reference);
    SideReader::Got from_d = distorted_ahead.next(d.get());
    SideReader::Got from_r = reference_ahead.next(r.get());
    while (from_d == SideReader::Got::Picture && from_r == SideReader::Got::Picture) {
        if (steering.wait_while_paused)
            steering.wait_while_paused();
        if (steering.stop && steering.stop()) {
            stopped = true;
            return QStringLiteral("stopped");
        }
        // Only pictures both sides have for a slot are compared.
        if (d->pts < r->pts) {
            from_d = distorted_ahead.next(d.get());
            continue;
        }
        if (r->pts < d->pts) {
            from_r = reference_ahead.next(r.get());
            continue;
        }
        if (QString problem = pairs.feed(d.get(), r.get()); !problem.isEmpty())
            return problem;
        from_d = distorted_ahead.next(d.get());
        from_r = reference_ahead.next(r.get());
    }
    if (from_d == SideReader::Got::Failed)
        return distorted.problem();
    if (from_r == SideReader::Got::Failed)
        return reference.problem();
    return pairs.flush();
}

// The figures of a whole comparison; nothing when the filters said too little.
std::optional<QualityReading> reading_of(const Tally& tally, bool deep, QString& problem)
{
    if (tally.pictures == 0 || !tally.complete) {
        problem = tally.pictures == 0 ? QStringLiteral("no pictures to compare")
                                      : QStringLiteral("the filters gave no SSIM and PSNR");
        return std::nullopt;
    }
    const int peak = deep ? 1023 : 255;
    const double mse = tally.mse / static_cast<double>(tally.pictures);
    const double psnr = mse > 0.0 ? 10.0 * std::log10(double(peak) * peak / mse)
                                  : std::numeric_limits<double>::infinity();
    return QualityReading{std::min(1.0, tally.ssim / static_cast<double>(tally.pictures)), psnr};
}
} // namespace

PictureQuality compare_pictures(const PictureComparison& comparison,
                                const CompareSteering& steering)
{
    keep_picture_memory();
    PictureQuality result;
    if (!load_filters(result.problem))
        return result;
    if (comparison.distorted.spans.empty() || comparison.reference.spans.empty()) {
        result.problem = QStringLiteral("a side has no stretch to compare");
        return result;
    }
    // The sides decode at once, each on its own thread, and each decoder
    // with as many threads as the comparison may use: a side that runs
    // ahead leaves its processors to the other.
    SideReader distorted(comparison.distorted, comparison.threads);
    SideReader reference(comparison.reference, comparison.threads);
    AVRational rate{};
    result.problem = open_sides(comparison, distorted, reference, rate);
    if (!result.problem.isEmpty())
        return result;
    PairComparison pairs(comparison, rate);
    result.problem = compare_pairs(distorted, reference, pairs, steering, result.stopped);
    if (!result.problem.isEmpty())
        return result;
    result.reading = reading_of(pairs.tally(), comparison.deep, result.problem);
    return result;
}

std::vector<std::optional<double>> key_frames_before(const QString& file,
                                                     const std::vector<double>& times,
                                                     std::chrono::milliseconds timeout)
{
    std::vector<std::optional<double>> found(times.size());
    Deadline deadline{Clock::now() + timeout};
    Opened opened = open_media(file, deadline, false);
    if (!opened.input)
        return found;
    AVFormatContext* context = opened.input.get();
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return found;
    AVStream* stream = context->streams[index];
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (static_cast<int>(i) != index)
            context->streams[i]->discard = AVDISCARD_ALL;
    }
    const double file_start = context->start_time != AV_NOPTS_VALUE
                                  ? static_cast<double>(context->start_time) / AV_TIME_BASE
                                  : 0.0;
    const Packet packet(av_packet_alloc());
    if (!packet)
        return found;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto target =
            static_cast<int64_t>(std::llround((file_start + times[i]) * AV_TIME_BASE));
        if (avformat_seek_file(context, -1, INT64_MIN, target, target, 0) < 0)
            continue;
        while (!deadline.passed && av_read_frame(context, packet.get()) >= 0) {
            const bool ours = packet->stream_index == index;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            av_packet_unref(packet.get());
            if (!ours)
                continue;
            // Where the seek landed, when it is a key frame the file's index
            // names; any other landing says nothing.
            if (key && pts != AV_NOPTS_VALUE)
                found[i] = static_cast<double>(pts) * av_q2d(stream->time_base) - file_start;
            break;
        }
    }
    return found;
}

} // namespace kestu
