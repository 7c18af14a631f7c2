/*
 * Runs ffprobe and ffmpeg on a media file and hands back what they report, as JSON to pick streams
 * from or as error text.
 */
#include "support/media_checks.h"

#include <QJsonDocument>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace kestu::test {

QJsonObject probe_document(const QString& path)
{
    const ProgramRun run =
        run_program(system_ffprobe(), {"-v", "error", "-print_format", "json", "-show_format",
                                       "-show_streams", "-show_chapters", path});
    // Output that is not JSON gives an empty object, so a failed probe looks like a file without
    // streams.
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}

QJsonArray streams_of_type(const QJsonObject& document, const QString& type)
{
    QJsonArray streams;
    for (const QJsonValue& stream : document.value("streams").toArray()) {
        if (stream.toObject().value("codec_type").toString() == type)
            streams.append(stream);
    }
    return streams;
}

QString decode_errors(const QString& path)
{
    // Decodes everything and discards the result. The "?" makes audio optional; a file without
    // video is an error.
    const ProgramRun run = run_program(
        system_ffmpeg(),
        {"-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-map", "0:a?", "-f", "null", "-"},
        RunOptions().merged());
    QString errors = run.out.trimmed();
    if (run.exit_code != 0)
        errors += QStringLiteral(" (exit %1)").arg(run.exit_code);
    return errors;
}

} // namespace kestu::test
