/*
 * Finds out why an encoder cannot be used, cheapest test first. A name absent from ffmpeg's
 * listing is refused without running anything, a software encoder is accepted on the listing
 * alone, and a hardware one must also pass a trial encode. An empty answer means usable; a failed
 * trial's output is reduced to one line.
 */
#include "app/encoder_check.h"

#include <QRegularExpression>

#include "encode/compat.h"
#include "media/tool_runner.h"

namespace kestu {

bool is_hardware_encoder(const QString& encoder)
{
    static const QRegularExpression hardware(
        QStringLiteral("_(nvenc|vaapi|qsv|amf|videotoolbox)$"));
    return hardware.match(encoder).hasMatch();
}

QStringList encoder_trial_args(const QString& encoder)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin")};
    args << hardware_device_args(encoder);
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << QStringLiteral("color=black:size=256x256:duration=0.1");
    if (const QString upload = hardware_upload_filter(encoder); !upload.isEmpty())
        args << QStringLiteral("-vf") << upload;
    args << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-c:v") << encoder
         << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return args;
}

QString last_meaningful_line(const QString& output)
{
    const QStringList lines =
        output.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    // ffmpeg ends with generic lines ("Conversion failed!", "Error while
    // opening encoder…"); the reason comes before them.
    static const QRegularExpression generic(QStringLiteral(
        "^(Conversion failed|Error (while opening|initializing output)|Could not open encoder)"));
    // Walks back from the end: with "[enc @ 0x1] No device" followed by "Conversion failed!", the
    // second is passed over and "No device" is returned, the text after the last "] ".
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = lines[i].trimmed();
        if (!line.isEmpty() && !generic.match(line).hasMatch())
            return line.section(QStringLiteral("] "), -1).trimmed();
    }
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

QString encoder_unavailable_reason(const QString& ffmpeg_path, const QString& encoder,
                                   const QString& ffmpeg_encoders_output)
{
    // An underscore counts as a word character, so `hevc` is not found inside `hevc_nvenc`.
    const QRegularExpression listed(
        QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(encoder)));
    if (!listed.match(ffmpeg_encoders_output).hasMatch())
        return QStringLiteral("this ffmpeg was built without it");
    if (!is_hardware_encoder(encoder))
        return {};
    ToolOptions options;
    // ffmpeg writes its messages to standard error; merged, they arrive in `run.out`, which is
    // read below.
    options.merge_stderr = true;
    options.timeout = std::chrono::seconds(10);
    const ToolRun run = run_tool(ffmpeg_path, encoder_trial_args(encoder), options);
    if (run.succeeded())
        return {};
    if (run.timed_out)
        return QStringLiteral("a one-frame test encode did not end within 10 s");
    const QString words = last_meaningful_line(QString::fromUtf8(run.out));
    return QStringLiteral("no usable device or driver here (%1)")
        .arg(words.isEmpty() ? run.error : words);
}

} // namespace kestu
