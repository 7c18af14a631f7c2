#include "media/library_io.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdarg>
#include <mutex>

namespace kestu {

namespace {
std::mutex g_hook_lock;
std::shared_ptr<const LibraryProbeHook> g_hook;

std::optional<QString> refusal_of(const QString& path)
{
    std::shared_ptr<const LibraryProbeHook> hook;
    {
        std::lock_guard guard(g_hook_lock);
        hook = g_hook;
    }
    return hook ? (*hook)(path) : std::nullopt;
}

thread_local libav::ErrorLines* t_errors = nullptr;
} // namespace

void set_library_probe_hook(LibraryProbeHook hook)
{
    auto shared = hook ? std::make_shared<const LibraryProbeHook>(std::move(hook)) : nullptr;
    std::lock_guard guard(g_hook_lock);
    g_hook = std::move(shared);
}

namespace libav {

int interrupt_when_late(void* opaque)
{
    auto* deadline = static_cast<Deadline*>(opaque);
    if (!deadline->passed && Clock::now() >= deadline->end)
        deadline->passed = true;
    return deadline->passed ? 1 : 0;
}

// ---------------------------------------------------------------- logging

// The libraries log through one process-wide callback. Their lines are
// dropped, except on a thread that collects its error lines for a decode
// check; a decode check decodes on its own thread only, so every line it
// causes is written on that thread.

static void library_log(void* context, int level, const char* format, va_list args)
{
    ErrorLines* errors = t_errors;
    if (!errors || level > AV_LOG_ERROR)
        return;
    char text[1024];
    av_log_format_line2(context, level, format, args, text, sizeof text, &errors->print_prefix);
    errors->partial += QString::fromUtf8(text);
    while (true) {
        const qsizetype end = errors->partial.indexOf(u'\n');
        if (end < 0)
            break;
        const QString line = errors->partial.left(end).trimmed();
        errors->partial.remove(0, end + 1);
        if (!line.isEmpty())
            errors->lines << line;
    }
}

static void route_library_logs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(library_log);
    });
}

CollectErrors::CollectErrors() : m_outer(t_errors)
{
    t_errors = &m_errors;
}

CollectErrors::~CollectErrors()
{
    t_errors = m_outer;
}

QStringList CollectErrors::lines() const
{
    QStringList all = m_errors.lines;
    if (!m_errors.partial.trimmed().isEmpty())
        all << m_errors.partial.trimmed();
    return all;
}

// ---------------------------------------------------------------- opening

QString error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Opens the file and reads its stream parameters as ffprobe and ffmpeg do
// (every program of a transport stream, the stream information found).
Opened open_media(const QString& path, Deadline& deadline, bool probing)
{
    route_library_logs();
    Opened opened;
    if (const std::optional<QString> refused = probing ? refusal_of(path) : std::nullopt) {
        opened.reason = *refused;
        return opened;
    }
    // A FIFO or a device would block in the open itself, out of reach of the
    // interrupt callback; ffprobe, which can be killed, reads those.
    const QFileInfo info(path);
    if (!info.exists()) {
        opened.reason = QStringLiteral("no such file");
        return opened;
    }
    if (!info.isFile()) {
        opened.reason = QStringLiteral("not a regular file");
        return opened;
    }

    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        opened.reason = error_text(AVERROR(ENOMEM));
        return opened;
    }
    context->interrupt_callback.callback = interrupt_when_late;
    context->interrupt_callback.opaque = &deadline;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    // Local files only: a playlist or a reference inside a file must not
    // make a probe reach out to the network or to a device.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The file protocol named outright, so that a name with a colon is never
    // taken for another protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    int error = avformat_open_input(&context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (error < 0) {
        // avformat_open_input has freed the context.
        opened.outcome =
            deadline.passed ? LibraryProbe::Outcome::TimedOut : LibraryProbe::Outcome::CannotOpen;
        opened.reason = error_text(error);
        return opened;
    }
    Input input(context);
    error = avformat_find_stream_info(context, nullptr);
    if (error < 0 || deadline.passed) {
        opened.outcome =
            deadline.passed ? LibraryProbe::Outcome::TimedOut : LibraryProbe::Outcome::CannotOpen;
        opened.reason = error_text(error);
        return opened;
    }
    opened.input = std::move(input);
    opened.outcome = LibraryProbe::Outcome::Read;
    return opened;
}

QString seconds_of(std::chrono::milliseconds timeout)
{
    return QString::number(static_cast<double>(timeout.count()) / 1000.0);
}

QString without_addresses(QString line)
{
    static const QRegularExpression address(QStringLiteral(" @ 0x[0-9a-fA-F]+\\]"));
    return line.replace(address, QStringLiteral("]"));
}

} // namespace libav
} // namespace kestu
