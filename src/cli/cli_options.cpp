#include "cli/cli_options.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/constants.h"
#include "base/presets.h"
#include "base/setting_text.h"

namespace kestu::cli {

namespace {
// Short forms of the common settings: option name, setting name.
const std::vector<std::pair<QString, QString>>& short_forms()
{
    static const std::vector<std::pair<QString, QString>> forms{
        {"format", "output_format"},
        {"encoder", "encoder"},
        {"speed", "preset"},
        {"crf", "quality"},
        {"resolution", "resolution"},
        {"fps", "framerate"},
        {"audio-codec", "audio_codec"},
        {"audio-bitrate", "audio_bitrate"},
        {"profile", "video_preset"},
        {"max-retries", "max_retries"},
        {"threads", "threads"},
    };
    return forms;
}

// Settings that rewrite others go first, whatever their place on the command
// line, so that an explicit encoder, speed or size given with a profile wins:
// the target's profile, then the named profile, then the encoder.
int application_rank(const QString& name)
{
    if (name == QLatin1String("hardware_target"))
        return 0;
    if (name == QLatin1String("video_preset"))
        return 1;
    if (name == QLatin1String("encoder"))
        return 2;
    return 3;
}

const char* const DESCRIPTION =
    "Encodes video files and folder trees exactly as Kestu Video Encoder's window would,\n"
    "without a window. A PATH that is a folder is walked with the skip words; a file is\n"
    "taken when it has a video name.\n"
    "\n"
    "Settings are applied a hardware target first, then a profile, then an encoder, then\n"
    "the rest in the order given; a later setting overrides what a profile set.\n"
    "\n"
    "Exit status: 0 every item done or skipped, 1 some item failed, 2 usage error,\n"
    "130 interrupted. Ctrl+C once finishes the current item and stops; twice, or\n"
    "SIGTERM or SIGHUP, kills the running tool and stops at once (no partial output\n"
    "is left).";
} // namespace

ParseResult parse_arguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(DESCRIPTION));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), "Shows the program's version.");
    const QCommandLineOption set(QStringLiteral("set"),
                                 "Sets any setting by its name (repeatable); --list-settings "
                                 "shows names, kinds and values.",
                                 "NAME=VALUE");
    const QCommandLineOption dest(QStringLiteral("dest"), "Writes every output into this folder.",
                                  "DIR");
    const QCommandLineOption list_settings(QStringLiteral("list-settings"),
                                           "Lists every setting: name, kind, default, values.");
    const QCommandLineOption list_encoders(QStringLiteral("list-encoders"),
                                           "Reports which hardware encoders ffmpeg offers.");
    const QCommandLineOption dry_run(QStringLiteral("dry-run"),
                                     "Prints each item's ffmpeg command; runs nothing.");
    const QCommandLineOption json(QStringLiteral("json"),
                                  "Writes a JSON summary, one entry per item, to FILE "
                                  "(- for standard output).",
                                  "FILE");
    const QCommandLineOption shard(QStringLiteral("shard"),
                                   "Takes only the items at positions K-1 modulo N of the "
                                   "sorted item list (machine K of N).",
                                   "K/N");
    const QCommandLineOption verbose(QStringList{"v", "verbose"},
                                     "Writes the Debug Log lines as well.");
    parser.addOptions(
        {version, set, dest, list_settings, list_encoders, dry_run, json, shard, verbose});
    std::vector<QCommandLineOption> forms;
    for (const auto& [option, setting] : short_forms()) {
        forms.emplace_back(QStringList{option}, QStringLiteral("Sets %1.").arg(setting),
                           QStringLiteral("VALUE"));
        parser.addOption(forms.back());
    }
    parser.addPositionalArgument("PATH", "Video files and folders to encode.", "PATH...");

    ParseResult result;
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        const QByteArray text = parser.helpText().toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::exit(EXIT_ALL_DONE);
    }
    if (parser.isSet(version)) {
        std::printf("kestu-encode %s\n", qPrintable(APP_VERSION));
        std::exit(EXIT_ALL_DONE);
    }

    CliOptions options;
    options.paths = parser.positionalArguments();
    options.dest = parser.value(dest);
    options.list_settings = parser.isSet(list_settings);
    options.list_encoders = parser.isSet(list_encoders);
    options.dry_run = parser.isSet(dry_run);
    options.verbose = parser.isSet(verbose);
    if (parser.isSet(json))
        options.json = parser.value(json);
    if (parser.isSet(shard)) {
        options.shard = parse_shard(parser.value(shard));
        if (!options.shard) {
            result.error = QStringLiteral("--shard takes K/N with 1 <= K <= N, not \"%1\"")
                               .arg(parser.value(shard));
            return result;
        }
    }

    // The settings in command-line order: optionNames() lists each use of an
    // option in turn, values() each option's values in turn.
    std::map<QString, int> used;
    for (const QString& name : parser.optionNames()) {
        const int nth = used[name]++;
        if (name == QLatin1String("set")) {
            const QString assignment = parser.values(set).value(nth);
            const qsizetype equals = assignment.indexOf(u'=');
            if (equals <= 0) {
                result.error = QStringLiteral("--set takes NAME=VALUE, not \"%1\"").arg(assignment);
                return result;
            }
            options.settings.emplace_back(assignment.left(equals).trimmed(),
                                          assignment.mid(equals + 1));
            continue;
        }
        for (const auto& [option, setting] : short_forms()) {
            if (name == option)
                options.settings.emplace_back(setting, parser.values(option).value(nth));
        }
    }
    std::stable_sort(options.settings.begin(), options.settings.end(),
                     [](const auto& a, const auto& b) {
                         return application_rank(a.first) < application_rank(b.first);
                     });

    if (options.paths.isEmpty() && !options.list_settings && !options.list_encoders) {
        result.error = QStringLiteral("no PATH given");
        return result;
    }
    result.options = std::move(options);
    return result;
}

std::optional<QString> apply_settings(EncodeSettings& settings, PresetController& presets,
                                      const std::vector<std::pair<QString, QString>>& values)
{
    for (const auto& [name, text] : values) {
        if (const std::optional<QString> refusal = set_setting_from_text(settings, name, text))
            return refusal;
        // Picking an encoder in the window brings its speed list.
        if (name == QLatin1String("encoder"))
            presets.on_encoder_change();
    }
    return std::nullopt;
}

} // namespace kestu::cli
