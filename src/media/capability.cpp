/*
 * Runs ffmpeg to learn which encoders it lists, warns in the status about GPU families that are
 * absent and picks the AV1 encoder. EncoderCapability runs the listing once and keeps it, so
 * report and av1_encoder judge the same output in whichever order they are called. A failed
 * listing ends the check with one warning, because without a list nothing can be said about the
 * families.
 */
#include "media/capability.h"

#include <QRegularExpression>

#include "base/widget_updates.h"
#include "media/tool_runner.h"

namespace kestu {

namespace {
QString failure_of(const ToolRun& run, const QString& program)
{
    // The run's own error text comes first; the exit status is the fallback when there is none.
    if (!run.error.isEmpty())
        return run.error;
    return QStringLiteral("%1 exited with status %2").arg(program).arg(run.exit_code);
}

struct Family {
    QString first;
    QString second;
    QString message;
};
} // namespace

ToolRun ffmpeg_encoder_list(const QString& ffmpeg_path)
{
    ToolOptions merged;
    merged.merge_stderr = true;
    return run_tool(ffmpeg_path, {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")},
                    merged);
}

void check_encoder_support(const QString& ffmpeg_path, Platform platform, WidgetUpdates& status,
                           const DebugFn& debug)
{
    check_encoder_support(ffmpeg_encoder_list(ffmpeg_path), ffmpeg_path, platform, status, debug);
}

void check_encoder_support(const ToolRun& encoders, const QString& ffmpeg_path, Platform platform,
                           WidgetUpdates& status, const DebugFn& debug)
{
    ToolOptions merged;
    merged.merge_stderr = true;

    if (!encoders.succeeded()) {
        status.log(QStringLiteral("⚠️ Could not verify encoder support: %1")
                       .arg(failure_of(encoders, ffmpeg_path)));
        return;
    }
    const QString list = QString::fromUtf8(encoders.out).toLower();

    // This second query only feeds the Debug Log; its failure does not stop the family check
    // below.
    const ToolRun hwaccels = run_tool(
        ffmpeg_path, {QStringLiteral("-hide_banner"), QStringLiteral("-hwaccels")}, merged);
    if (hwaccels.succeeded())
        debug(QStringLiteral("📋 FFmpeg -hwaccels:\n") + QString::fromUtf8(hwaccels.out));
    else
        debug(QStringLiteral("⚠️ Could not query -hwaccels: %1")
                  .arg(failure_of(hwaccels, ffmpeg_path)));

    const bool windows = platform == Platform::Windows;
    const Family families[] = {
        {QStringLiteral("h264_nvenc"), QStringLiteral("hevc_nvenc"),
         QStringLiteral("⚠️ NVIDIA GPU encoders not detected. Either the NVIDIA "
                        "driver/libnvidia-encode isn\u2019t installed or this ffmpeg was built "
                        "without NVENC.")},
        {windows ? QStringLiteral("h264_amf") : QStringLiteral("h264_vaapi"),
         windows ? QStringLiteral("hevc_amf") : QStringLiteral("hevc_vaapi"),
         QStringLiteral(
             "⚠️ AMD GPU encoders not detected. On Windows you need AMF; on Linux you "
             "need VAAPI and an ffmpeg built with VAAPI.")},
        {QStringLiteral("h264_qsv"), QStringLiteral("hevc_qsv"),
         QStringLiteral("⚠️ Intel QSV encoders not detected. Ensure proper drivers and ffmpeg "
                        "built with QSV.")},
    };
    for (const Family& family : families) {
        // One encoder of the pair is enough: a list with hevc_nvenc but no h264_nvenc gives no
        // NVIDIA warning. The names are written in lower case to match the lowered list.
        if (!list.contains(family.first) && !list.contains(family.second))
            status.log_without_scroll(family.message);
    }

    debug(QStringLiteral("📋 FFmpeg encoder list:\n") + list);
    debug(QStringLiteral("✅ Encoder detection complete."));
}

QString av1_encoder_from_list(const QString& ffmpeg_encoders_output)
{
    // The word boundaries keep a longer word such as "libsvtav1x" from matching. A text without
    // the name, an empty one included, gives libaom-av1.
    static const QRegularExpression svt(QStringLiteral("\\blibsvtav1\\b"));
    return svt.match(ffmpeg_encoders_output).hasMatch() ? QStringLiteral("libsvtav1")
                                                        : QStringLiteral("libaom-av1");
}

const ToolRun& EncoderCapability::encoders()
{
    // Threads that call at the same time wait for the one run, so m_encoders is complete before
    // its reference is handed out. A run that reports failure is kept as well and not repeated.
    std::call_once(m_once, [this] { m_encoders = ffmpeg_encoder_list(m_ffmpeg); });
    return m_encoders;
}

QString EncoderCapability::av1_encoder()
{
    return av1_encoder_from_list(QString::fromUtf8(encoders().out));
}

void EncoderCapability::report(Platform platform, WidgetUpdates& status, const DebugFn& debug)
{
    check_encoder_support(encoders(), m_ffmpeg, platform, status, debug);
}

} // namespace kestu
