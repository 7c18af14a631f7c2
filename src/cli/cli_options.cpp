/*
 * Turns the argument list into a CliOptions or a usage message, and later writes setting texts
 * into an EncodeSettings. parse_arguments declares the options, answers help and version, then
 * runs two readers that fill one CliOptions and a last check of combinations; the first problem
 * ends the parse. Settings stay pairs of name and text until apply_settings, so an unknown name or
 * a bad value is refused there, not during the parse. apply_settings keeps the order it is given:
 * a list from elsewhere, such as a manifest's, has to pass sort_for_application first.
 */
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
    // A new row is all a short form needs: DeclaredOptions declares its option and read_settings
    // maps it, so --crf 20 becomes the pair quality, 20. The left name must not repeat an option
    // declared elsewhere.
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
        {"jobs", "jobs"},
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
    // One rank for all the rest, so their order among themselves rests on the sort being stable.
    return 3;
}

// Keep this text ASCII: parse_arguments converts it with fromLatin1, which would garble UTF-8
// characters.
const char* const DESCRIPTION =
    "Encodes video files and folder trees exactly as Kestu Video Encoder's window would,\n"
    "without a window. A PATH that is a folder is walked with the skip words; a file is\n"
    "taken when it has a video name.\n"
    "\n"
    "Settings are applied a hardware target first, then a profile, then an encoder, then\n"
    "the rest in the order given; a later setting overrides what a profile set.\n"
    "\n"
    "With --dest, each folder's tree is kept below DIR.\n"
    "\n"
    "Many machines: --write-manifest FILE PATH... lists the batch once (each item's\n"
    "source and output); --manifest FILE on every machine then takes item after item\n"
    "that no other process has claimed, until none is left.\n"
    "\n"
    "Exit status: 0 every item done or skipped, 1 some item failed, 2 usage error,\n"
    "3 could not run (a tool missing, a manifest unreadable), 130 interrupted.\n"
    "Ctrl+C once finishes the current item and stops; twice, or SIGTERM or SIGHUP,\n"
    "kills the running tool and stops at once (no partial output is left).";

// Every option kestu-encode takes, declared once for the parser and for the
// steps that read its values.
struct DeclaredOptions {
    explicit DeclaredOptions(QCommandLineParser& parser);

    // Has no initializer because addHelpOption both makes and registers it; for the same reason it
    // is absent from the addOptions list in the constructor.
    QCommandLineOption help;
    QCommandLineOption version{QStringLiteral("version"), "Shows the program's version."};
    QCommandLineOption set{QStringLiteral("set"),
                           "Sets any setting by its name (repeatable); --list-settings "
                           "shows names, kinds and values.",
                           "NAME=VALUE"};
    QCommandLineOption dest{QStringLiteral("dest"), "Writes every output into this folder.", "DIR"};
    QCommandLineOption list_settings{QStringLiteral("list-settings"),
                                     "Lists every setting: name, kind, default, values."};
    QCommandLineOption list_encoders{QStringLiteral("list-encoders"),
                                     "Reports which hardware encoders ffmpeg offers."};
    QCommandLineOption dry_run{QStringLiteral("dry-run"),
                               "Prints each item's ffmpeg command; runs nothing."};
    QCommandLineOption json{QStringLiteral("json"),
                            "Writes a JSON summary, one entry per item, to FILE "
                            "(- for standard output).",
                            "FILE"};
    QCommandLineOption shard{QStringLiteral("shard"),
                             "Takes only the items at positions K-1 modulo N of the "
                             "sorted item list (machine K of N).",
                             "K/N"};
    QCommandLineOption verbose{QStringList{"v", "verbose"}, "Writes the Debug Log lines as well."};
    QCommandLineOption write_manifest{
        QStringLiteral("write-manifest"),
        "Lists the batch of the PATHs in FILE (JSON Lines: the settings, then each item's "
        "source, output, size and length) and encodes nothing.",
        "FILE"};
    QCommandLineOption manifest{QStringLiteral("manifest"),
                                "Encodes the items of a manifest with its settings, each "
                                "item claimed first; no PATH, --set or --dest with it.",
                                "FILE"};
    QCommandLineOption lease{QStringLiteral("lease"),
                             "Seconds a claim of a silent process holds before another "
                             "takes its item over (default 120).",
                             "SECONDS"};
};

DeclaredOptions::DeclaredOptions(QCommandLineParser& parser) : help(parser.addHelpOption())
{
    parser.addOptions({version, set, dest, list_settings, list_encoders, dry_run, json, shard,
                       verbose, write_manifest, manifest, lease});
    for (const auto& [option, setting] : short_forms()) {
        // The setting's name reaches only the help text here (--crf reads "Sets quality."); the
        // mapping itself is done in read_settings.
        parser.addOption({QStringList{option},
                          option == QLatin1String("jobs")
                              ? QStringLiteral("Encodes this many items at once (1 to 8), or "
                                               "Auto: several for short sources, one at a time "
                                               "for long ones (the default).")
                              : QStringLiteral("Sets %1.").arg(setting),
                          QStringLiteral("VALUE")});
    }
    parser.addPositionalArgument("PATH", "Video files and folders to encode.", "PATH...");
}

// Help and version are answered here, and the process ends.
void answer_help_or_version(const QCommandLineParser& parser, const DeclaredOptions& declared)
{
    // Help is looked at first, so it wins when --version is given as well.
    if (parser.isSet(declared.help)) {
        const QByteArray text = parser.helpText().toUtf8();
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        std::exit(EXIT_ALL_DONE);
    }
    if (parser.isSet(declared.version)) {
        std::printf("kestu-encode %s\n", qPrintable(APP_VERSION));
        std::exit(EXIT_ALL_DONE);
    }
}

// The options' own values; the first that cannot be read, if any.
std::optional<QString> read_values(const QCommandLineParser& parser,
                                   const DeclaredOptions& declared, CliOptions& options)
{
    options.paths = parser.positionalArguments();
    // value() gives the last use of a repeated option: --dest a --dest b writes into b. Options
    // that are not given stay empty optionals, which later code tells apart from an empty text.
    if (parser.isSet(declared.dest))
        options.dest = parser.value(declared.dest);
    if (parser.isSet(declared.write_manifest))
        options.write_manifest = parser.value(declared.write_manifest);
    if (parser.isSet(declared.manifest))
        options.manifest = parser.value(declared.manifest);
    if (parser.isSet(declared.lease)) {
        bool ok = false;
        // Spaces around the number are accepted; 0, -5, 1.5 and a number too large for an int are
        // refused. Without --lease the field stays empty and the session uses ClaimLease's own
        // default.
        const int seconds = parser.value(declared.lease).trimmed().toInt(&ok);
        if (!ok || seconds < 1)
            return QStringLiteral("--lease takes a whole number of seconds, at least 1, not "
                                  "\"%1\"")
                .arg(parser.value(declared.lease));
        options.lease_seconds = seconds;
    }
    options.list_settings = parser.isSet(declared.list_settings);
    options.list_encoders = parser.isSet(declared.list_encoders);
    options.dry_run = parser.isSet(declared.dry_run);
    options.verbose = parser.isSet(declared.verbose);
    if (parser.isSet(declared.json))
        options.json = parser.value(declared.json);
    if (parser.isSet(declared.shard)) {
        // An unreadable shard must end the parse: an empty optional means "no shard" to the rest
        // of the program, which would then take the whole batch.
        options.shard = parse_shard(parser.value(declared.shard));
        if (!options.shard)
            return QStringLiteral("--shard takes K/N with 1 <= K <= N, not \"%1\"")
                .arg(parser.value(declared.shard));
    }
    return std::nullopt;
}

// The settings in command-line order: optionNames() lists each use of an
// option in turn, values() each option's values in turn.
std::optional<QString> read_settings(const QCommandLineParser& parser,
                                     const DeclaredOptions& declared, CliOptions& options)
{
    // Counts the uses seen so far of each name, to pair a name with its value. For --set a=1 --crf
    // 20 --set b=2 the names are set, crf, set and nth is 0, 0, 1, which picks a=1, 20 and b=2.
    // This needs options with a single name: under an alias the uses would be counted apart, while
    // values() lists them together.
    std::map<QString, int> used;
    for (const QString& name : parser.optionNames()) {
        const int nth = used[name]++;
        if (name == QLatin1String("set")) {
            const QString assignment = parser.values(declared.set).value(nth);
            // Splits at the first "=", so a value may hold more of them: x=a=b gives x and a=b.
            // Position -1 (no sign) and 0 (no name) are both refused; an empty value passes. Only
            // the name is trimmed, as spaces may belong to the value.
            const qsizetype equals = assignment.indexOf(u'=');
            if (equals <= 0)
                return QStringLiteral("--set takes NAME=VALUE, not \"%1\"").arg(assignment);
            options.settings.emplace_back(assignment.left(equals).trimmed(),
                                          assignment.mid(equals + 1));
            continue;
        }
        // Options that are no setting, such as dest or json, match no row and are passed over;
        // read_values has taken them.
        for (const auto& [option, setting] : short_forms()) {
            if (name == option)
                options.settings.emplace_back(setting, parser.values(option).value(nth));
        }
    }
    // --crf 20 --profile P is reordered to video_preset, quality, so the explicit 20 is written
    // after the profile. Repeated settings are all kept, and the last one written wins.
    sort_for_application(options.settings);
    return std::nullopt;
}

// The manifest holds the batch and its settings; a task adds only what is
// its own: threads, encodes at once, retries, lease, summary, shard.
std::optional<QString> manifest_problem(const CliOptions& options)
{
    if (!options.paths.isEmpty() || options.dest || options.write_manifest)
        return QStringLiteral("--manifest takes no PATH, --dest or --write-manifest: the "
                              "manifest lists the items and their outputs");
    // Short forms are setting names by now, so --threads 4 and --set threads=4 pass alike, while
    // --crf is refused under the name quality.
    for (const auto& [name, text] : options.settings) {
        if (name != QLatin1String("threads") && name != QLatin1String("jobs")
            && name != QLatin1String("max_retries"))
            return QStringLiteral("--manifest takes its settings from the manifest; only "
                                  "threads, jobs and max_retries may be set, not %1")
                .arg(name);
    }
    return std::nullopt;
}

// Options that do not go together, or that miss what they need.
std::optional<QString> combination_problem(const CliOptions& options)
{
    // Checked first, so that a manifest used together with --write-manifest gets the message about
    // the manifest.
    if (options.manifest) {
        if (std::optional<QString> problem = manifest_problem(options))
            return problem;
    }
    if (options.write_manifest && (options.dry_run || options.json || options.shard))
        return QStringLiteral("--write-manifest only lists the batch: no --dry-run, --json or "
                              "--shard with it");
    // --dest= counts as given though its text is empty, so presence alone does not show that a
    // folder was named.
    if (options.dest && options.dest->isEmpty())
        return QStringLiteral("--dest needs a folder");
    if (options.json && options.json->isEmpty())
        return QStringLiteral("--json needs a file, or - for standard output");
    // Only a manifest or one of the two listings does without a PATH; --dry-run and
    // --write-manifest still need one.
    if (options.paths.isEmpty() && !options.manifest && !options.list_settings
        && !options.list_encoders)
        return QStringLiteral("no PATH given");
    return std::nullopt;
}
} // namespace

ParseResult parse_arguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(DESCRIPTION));
    // Makes -crf 20 mean --crf 20 instead of a bundle of the one-letter options c, r and f.
    // Letters can therefore not be bundled behind one dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Has to come before parse(), which knows only the options registered by then.
    const DeclaredOptions declared(parser);

    ParseResult result;
    // parse() is used rather than process(), which would print the error and end the process
    // itself; here the message goes back to the caller.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // An unknown option has already returned its error, even beside --help. Bad values and a
    // missing PATH are checked later, so they do not keep the help from being shown.
    answer_help_or_version(parser, declared);
    CliOptions options;
    // Both readers need the same signature to share this list. Their order decides which error is
    // reported: a bad --lease comes before a bad --set.
    for (const auto read : {read_values, read_settings}) {
        if (std::optional<QString> problem = read(parser, declared, options)) {
            result.error = *problem;
            return result;
        }
    }
    if (std::optional<QString> problem = combination_problem(options)) {
        result.error = *problem;
        return result;
    }
    // Set on this path only, so empty options are the caller's sign of a usage error.
    result.options = std::move(options);
    return result;
}

void sort_for_application(std::vector<std::pair<QString, QString>>& values)
{
    // Stability matters: quality, encoder, preset, video_preset becomes video_preset, encoder,
    // quality, preset, the two of equal rank keeping their places.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
        return application_rank(a.first) < application_rank(b.first);
    });
}

std::optional<QString> apply_settings(EncodeSettings& settings, PresetController& presets,
                                      const std::vector<std::pair<QString, QString>>& values)
{
    // Each pair takes full effect before the next is written, so an explicit speed, sorted behind
    // the encoder, follows on_encoder_change and is not replaced by it. Pairs written before a
    // refusal stay written; the caller is expected to give up the run.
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
