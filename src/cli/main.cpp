// kestu-encode: the encoder without a window. Argument parsing and terminal
// output only; everything else is the engine the window drives.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_shell.h"
#include "app/my_app.h"
#include "app/numbers_locale.h"
#include "app/quit_signals.h"
#include "base/dialogs.h"
#include "base/file_names.h"
#include "base/paths.h"
#include "base/presets.h"
#include "base/safe_write.h"
#include "base/setting_text.h"
#include "cli/cli_options.h"
#include "cli/terminal_output.h"
#include "cli/write_targets.h"
#include "encode/claims.h"
#include "encode/encoder.h"
#include "encode/manifest.h"
#include "media/capability.h"
#include "media/tool_runner.h"
#include "queue/batch.h"
#include "queue/folder_walk.h"
#include "queue/queue.h"
#include "report/history.h"

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kestu;
using namespace kestu::cli;

namespace {

// How long the orderly end after a signal's stop may take.
constexpr std::chrono::seconds STOP_GRACE{10};

void write_to(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int usage_error(const QString& message)
{
    write_to(stderr, QStringLiteral("kestu-encode: %1\n").arg(message));
    return EXIT_USAGE;
}

int cannot_run(const QString& message)
{
    write_to(stderr, QStringLiteral("kestu-encode: %1\n").arg(message));
    return EXIT_CANNOT_RUN;
}

// Standard output was the result and could not take it (a full disk, a
// closed pipe): said, and the status is 1, as for a failed item.
int stdout_failed()
{
    write_to(stderr, QStringLiteral("kestu-encode: standard output cannot be written\n"));
    return EXIT_SOME_FAILED;
}

// One item of the run: its source, the folder its output goes below, and the
// output when a manifest decided it.
struct RunItem {
    QString source;
    QString dest_base;
    std::optional<QString> planned_output;
};

bool is_terminal(std::FILE* stream)
{
#if defined(Q_OS_UNIX)
    return isatty(fileno(stream)) != 0;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

class CliShell : public AppShell {
public:
    explicit CliShell(TerminalOutput& output) : m_output(output) {}

    void attach(const AppParts& parts) override
    {
        m_presets = std::make_unique<PresetController>(parts.settings, parts.info.platform);
    }
    void set_window_title(const QString&) override {}
    void set_window_icon() override {}
    void apply_startup_theme() override {}
    void create_widgets() override {}
    void register_preset_listeners() override { m_presets->register_preset_listeners(); }
    bool has_display() const override { return false; }
    WidgetUpdates& updates() override { return m_output; }
    Dialogs& dialogs() override { return m_dialogs; }

    PresetController& presets() { return *m_presets; }

private:
    TerminalOutput& m_output;
    // Nobody is there to answer: the only question the engine asks the
    // command line is Force Stop's, and asking it is what the second Ctrl+C
    // already did.
    UnattendedDialogs m_dialogs{true};
    std::unique_ptr<PresetController> m_presets;
};

void list_settings()
{
    for (const SettingDescription& setting : describe_settings()) {
        // Without a window, items are encoded side by side where that pays.
        const QString default_text =
            setting.name == QLatin1String("jobs") ? JOBS_AUTO : setting.default_text;
        QString line = QStringLiteral("%1\t%2\tdefault: %3")
                           .arg(setting.name, kind_name(setting.kind), default_text);
        if (!setting.offered.values.isEmpty())
            line += (setting.offered.only ? QStringLiteral("\tone of: ")
                                          : QStringLiteral("\tusually: "))
                    + setting.offered.values.join(QStringLiteral(", "));
        write_to(stdout, line + u'\n');
    }
}

// An argument as a POSIX shell would need it, for copying a printed command.
QString shell_word(const QString& word)
{
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=/.,:%@");
    if (!word.isEmpty()
        && std::all_of(word.begin(), word.end(), [](QChar c) { return plain.contains(c); }))
        return word;
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// What the run would do with each source, decided exactly as the run decides
// it: the Status Log lines go where the run's would, and standard output gets
// one line per item, the ffmpeg command as one would run it by hand (writing
// the output itself) or why nothing would run. Returns the exit status the
// run would have, as far as it can be known without running anything.
int dry_run(MyApp& app, const std::vector<RunItem>& items, const std::vector<OutputPeer>& peers)
{
    const EncodeSnapshot snapshot = app.settings().snapshot_encode();
    const std::shared_ptr<const BatchOutputs> batch = index_batch_outputs(snapshot, peers);
    const LookTools look{
        app.ffprobe_path(), [&app](const QString& line) { app.debug(line); },
        [&app](const QString& engine) { return app.ai_engine().installed_binary(engine); },
        [&app] { return app.capability().av1_encoder(); }};
    const PlanTools tools{app.ffmpeg_path()};
    const auto command_line = [](QStringList cmd, const QString& output) {
        cmd.last() = output;
        QStringList words;
        for (const QString& word : std::as_const(cmd))
            words << shell_word(word);
        return words.join(u' ');
    };
    bool any_failed = false;
    for (const RunItem& source : items) {
        const AttemptPlan plan = preview_attempt(look, tools, snapshot, source.source,
                                                 source.dest_base, batch, source.planned_output);
        for (const QString& line : plan.lines)
            app.log(line);
        QStringList out;
        switch (plan.action) {
        case AttemptAction::Encode:
            out << command_line(plan.cmd, plan.output_file);
            break;
        case AttemptAction::AiPipeline:
            out << QStringLiteral("# AI upscaling pipeline: %1 -> %2")
                       .arg(source.source, plan.output_file);
            for (const QStringList& step :
                 {plan.ai.frames_cmd, plan.ai.audio_cmd, plan.ai.engine_cmd})
                if (!step.isEmpty())
                    out << command_line(step, step.last());
            out << command_line(plan.ai.final_cmd, plan.output_file);
            break;
        case AttemptAction::Skip:
            if (plan.skip_reason == SKIPPED_OUTPUT_EXISTS)
                out << QStringLiteral("# output exists: %1 -> %2")
                           .arg(source.source, plan.output_file);
            else if (plan.skip_reason == SKIPPED_BY_RULES)
                out << QStringLiteral("# skipped by the skip rules: %1").arg(source.source);
            else
                out << QStringLiteral("# skipped, %1: %2").arg(plan.skip_reason, source.source);
            break;
        case AttemptAction::Fail:
            any_failed = true;
            out << QStringLiteral("# fails: %1").arg(plan.lines.value(plan.lines.size() - 1));
            break;
        case AttemptAction::Refuse:
            any_failed = true;
            out << QStringLiteral("# refused: %1").arg(plan.lines.value(plan.lines.size() - 1));
            break;
        }
        write_to(stdout, out.join(u'\n') + u'\n');
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return stdout_failed();
    return any_failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}

// The JSON summary: one entry per item this process took, rewritten whole
// (through a new file renamed into place) after items end, so that a
// process killed at any moment leaves a valid file.
class Summary {
public:
    Summary(std::optional<QString> target, QueueManager& queue, TerminalOutput& output,
            bool omit_passed_over)
        : m_target(std::move(target)), m_queue(queue), m_output(output),
          m_omit_passed_over(omit_passed_over), m_me(ClaimHolder::this_process())
    {
    }

    bool wanted() const { return m_target.has_value(); }
    bool to_stdout() const { return m_target && *m_target == QLatin1String("-"); }

    // Writes the file now; "" or why it could not be written.
    QString write(std::optional<int> exit_status, const QString& error = {})
    {
        if (!m_target)
            return {};
        const std::lock_guard guard(m_lock);
        QJsonObject summary;
        summary.insert("host", m_me.host);
        summary.insert("pid", m_me.pid);
        summary.insert("job", m_me.job.isEmpty() ? QJsonValue() : QJsonValue(m_me.job));
        summary.insert("task", m_me.task.isEmpty() ? QJsonValue() : QJsonValue(m_me.task));
        summary.insert("items", entries());
        summary.insert("exit_status", exit_status ? QJsonValue(*exit_status) : QJsonValue());
        if (!error.isEmpty())
            summary.insert("error", error);
        const QByteArray bytes = QJsonDocument(summary).toJson(QJsonDocument::Indented);
        if (to_stdout()) {
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout)
                       ? QString()
                       : QStringLiteral("standard output cannot be written");
        }
        const auto start = std::chrono::steady_clock::now();
        const QString problem = write_file_safely(*m_target, bytes);
        m_last_write = std::chrono::steady_clock::now();
        m_last_cost = m_last_write - start;
        return problem;
    }

    // After an item ended: written again, unless the last write is so
    // recent that writing would take a tenth of the run's time (a long
    // summary after a run of quick skips).
    void item_ended()
    {
        if (!m_target || to_stdout())
            return;
        {
            const std::lock_guard guard(m_lock);
            if (std::chrono::steady_clock::now() - m_last_write < m_last_cost * 10)
                return;
        }
        if (const QString problem = write(std::nullopt); !problem.isEmpty() && !m_warned) {
            m_warned = true;
            write_to(stderr, QStringLiteral("kestu-encode: cannot write the summary %1: %2\n")
                                 .arg(*m_target, problem));
        }
    }

    bool any_failed() const
    {
        for (const QueueItemPtr& item : m_queue.items()) {
            if (m_queue.snapshot(item).status == ItemStatus::Failed)
                return true;
        }
        return false;
    }

private:
    QJsonArray entries() const
    {
        QJsonArray entries;
        for (const QueueItemPtr& item : m_queue.items()) {
            const QueueItem data = m_queue.snapshot(item);
            // Work taken item by item: an item another process took between
            // this one's look and its claim is that process's to report.
            if (m_omit_passed_over && data.status == ItemStatus::Skipped
                && (data.skip_reason == SKIPPED_CLAIMED
                    || data.skip_reason == SKIPPED_OUTPUT_EXISTS))
                continue;
            entries.append(entry(data));
        }
        return entries;
    }

    QJsonObject entry(const QueueItem& item) const
    {
        const auto time = [](const QDateTime& at) {
            return at.isValid() ? QJsonValue(at.toString(Qt::ISODateWithMs)) : QJsonValue();
        };
        const auto [started, ended] = m_output.times_of(item.id);
        QJsonObject entry;
        entry.insert("source", item.src_path);
        const std::optional<QString> output =
            item.output_path ? item.output_path : item.planned_output;
        entry.insert("output", output ? QJsonValue(*output) : QJsonValue());
        const bool refused = item.status == ItemStatus::Failed && item.refused;
        entry.insert("status", refused ? QStringLiteral("refused") : status_text(item.status));
        if (item.status == ItemStatus::Skipped && item.skip_reason)
            entry.insert("reason", *item.skip_reason);
        if (item.status == ItemStatus::Failed)
            entry.insert("error", !item.failure.isEmpty() ? QJsonValue(item.failure)
                                  : item.last_error       ? QJsonValue(*item.last_error)
                                                          : QJsonValue());
        entry.insert("attempts", item.attempts);
        entry.insert("source_bytes", static_cast<double>(QFileInfo(item.src_path).size()));
        entry.insert("output_bytes",
                     item.status == ItemStatus::Done && item.output_path
                         ? QJsonValue(static_cast<double>(QFileInfo(*item.output_path).size()))
                         : QJsonValue());
        entry.insert("quality", quality_json(item.quality));
        entry.insert("seconds", std::round(m_output.seconds_of(item.id) * 1000.0) / 1000.0);
        entry.insert("host", m_me.host);
        entry.insert("pid", m_me.pid);
        entry.insert("job", m_me.job.isEmpty() ? QJsonValue() : QJsonValue(m_me.job));
        entry.insert("task", m_me.task.isEmpty() ? QJsonValue() : QJsonValue(m_me.task));
        entry.insert("started", time(started));
        entry.insert("ended", time(ended));
        return entry;
    }

    std::optional<QString> m_target;
    QueueManager& m_queue;
    TerminalOutput& m_output;
    bool m_omit_passed_over;
    ClaimHolder m_me;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_last_write{};
    std::chrono::steady_clock::duration m_last_cost{};
    bool m_warned = false;
};

// Why DIR cannot take outputs, or "": it, or the nearest folder above it
// that exists, must be a folder this user may write in.
QString dest_problem(const QString& dest)
{
    QFileInfo at(dest);
    while (!at.exists() && !at.isRoot() && at.absolutePath() != at.absoluteFilePath())
        at = QFileInfo(at.absolutePath());
    if (!at.isDir())
        return QStringLiteral("--dest %1: %2 is not a folder").arg(dest, at.absoluteFilePath());
    if (!at.isWritable())
        return QStringLiteral("--dest %1: %2 cannot be written").arg(dest, at.absoluteFilePath());
    return {};
}

// True when the folder is the root of a file system mounted on the one
// above it (a share's mount point).
bool is_mount_point(const QString& folder)
{
#if defined(Q_OS_UNIX)
    struct stat own {};
    struct stat above {};
    const QByteArray path = QFile::encodeName(folder);
    const QByteArray parent = QFile::encodeName(QFileInfo(folder).absolutePath());
    return ::stat(path.constData(), &own) == 0 && ::stat(parent.constData(), &above) == 0
           && own.st_dev != above.st_dev;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

// The files of a run a file it writes may not be: the files of the batch, or
// of the manifest with their outputs.
GuardedFiles guarded_of(const std::vector<BatchSource>& sources,
                        const std::vector<PlannedOutput>& planned = {})
{
    GuardedFiles files;
    files.sources.reserve(sources.size());
    for (const BatchSource& source : sources)
        files.sources.push_back({source.path, std::nullopt});
    for (const PlannedOutput& output : planned) {
        if (!output.output.isEmpty())
            files.outputs.push_back(output.output);
    }
    return files;
}

GuardedFiles guarded_of(const Manifest& manifest, const QString& path)
{
    GuardedFiles files;
    files.manifest = path;
    files.sources.reserve(manifest.items.size());
    files.outputs.reserve(manifest.items.size());
    for (const ManifestItem& item : manifest.items) {
        files.sources.push_back({item.source, item.size});
        files.outputs.push_back(item.output);
    }
    return files;
}

// The files the run writes, each with its option: the summary is written
// only by a run that encodes.
std::vector<std::pair<QLatin1String, QString>> written_files(const CliOptions& options)
{
    std::vector<std::pair<QLatin1String, QString>> written;
    const auto add = [&written](const char* option, const std::optional<QString>& target) {
        if (target && *target != QLatin1String("-"))
            written.emplace_back(QLatin1String(option), *target);
    };
    if (!options.dry_run && !options.write_manifest)
        add("--json", options.json);
    add("--write-manifest", options.write_manifest);
    return written;
}

// Why a file the run writes would land on one it reads or makes, or "".
QString clash_of_written(const CliOptions& options, const GuardedFiles& files)
{
    for (const auto& [option, target] : written_files(options)) {
        if (QString clash = write_target_clash(option, target, files); !clash.isEmpty())
            return clash;
    }
    return {};
}

// Every setting a manifest carries: all but the ones each process sets for
// itself.
std::vector<std::pair<QString, QString>> manifest_settings(const EncodeSettings& settings)
{
    std::vector<std::pair<QString, QString>> values;
    for (const SettingBase* setting : settings.all()) {
        if (setting->name() == QLatin1String("threads") || setting->name() == QLatin1String("jobs"))
            continue;
        values.emplace_back(setting->name(), setting_text(*setting));
    }
    return values;
}

int write_manifest(MyApp& app, const QString& target, const std::vector<BatchSource>& sources,
                   const std::vector<PlannedOutput>& planned)
{
    Manifest manifest;
    manifest.settings = manifest_settings(app.settings());
    manifest.items.reserve(sources.size());
    bool any_refused = false;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (planned[i].output.isEmpty()) {
            app.log(planned[i].refusal);
            any_refused = any_refused || !planned[i].refusal.startsWith(QStringLiteral("⏭"));
            continue;
        }
        manifest.items.push_back(
            {sources[i].path, planned[i].output, QFileInfo(sources[i].path).size(), std::nullopt});
    }
    // Largest first: whoever takes the last items then has small ones, so
    // no task finishes long after the others.
    std::stable_sort(manifest.items.begin(), manifest.items.end(),
                     [](const ManifestItem& a, const ManifestItem& b) { return a.size > b.size; });
    const QByteArray text = manifest_text(manifest);
    if (target == QLatin1String("-")) {
        std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return stdout_failed();
    } else if (const QString problem = write_file_safely(target, text); !problem.isEmpty()) {
        return cannot_run(QStringLiteral("cannot write the manifest %1: %2").arg(target, problem));
    }
    app.log(QStringLiteral("📋 %1 item(s) listed in %2.")
                .arg(manifest.items.size())
                .arg(target == QLatin1String("-") ? QStringLiteral("standard output") : target));
    return any_refused ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}

// ---------------------------------------------------------------- the modes

// Lists every setting (no engine needed).
int list_settings_mode()
{
    list_settings();
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return stdout_failed();
    return EXIT_ALL_DONE;
}

// Names are text here: a name that is not UTF-8 would reach the file system
// changed, and "no such file" would be a lie.
std::optional<int> refuse_non_utf8(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(QByteArrayView(argv[i]));
        if (utf8.hasError())
            return usage_error(QStringLiteral("argument %1 (\"%2\") is not UTF-8 text; a name "
                                              "that is not cannot be opened here: rename it")
                                   .arg(i)
                                   .arg(text));
    }
    return std::nullopt;
}

// Every path as an absolute one, by its text: a name starting with ":" is a
// file like any other, never one of the program's resources.
void make_paths_absolute(CliOptions& options)
{
    for (QString& path : options.paths)
        path = absolute_path(path);
    for (std::optional<QString>* path :
         {&options.dest, &options.json, &options.write_manifest, &options.manifest}) {
        if (*path && **path != QLatin1String("-"))
            **path = absolute_path(**path);
    }
}

// Every file the run would write is checked before anything runs: its
// place, then that it is nothing the run reads. What only the walk or the
// manifest tells is looked at once they are there.
std::optional<int> refuse_unwritable(const CliOptions& options)
{
    for (const auto& [option, target] : written_files(options)) {
        if (const QString problem = write_target_problem(target); !problem.isEmpty())
            return usage_error(QStringLiteral("cannot write %1: %2").arg(target, problem));
    }
    GuardedFiles given;
    given.manifest = options.manifest;
    for (const QString& path : options.paths) {
        if (!QFileInfo(path).isDir())
            given.sources.push_back({path, std::nullopt});
    }
    if (const QString clash = clash_of_written(options, given); !clash.isEmpty())
        return usage_error(clash);
    if (options.dest) {
        if (const QString problem = dest_problem(*options.dest); !problem.isEmpty())
            return usage_error(problem);
    }
    return std::nullopt;
}

// The engine without a window: what the command line turns off.
AppEnvironment command_line_environment()
{
    AppEnvironment env;
    env.contact_vendor = false;
    env.report_encoders_at_startup = false;
    env.debug_to_stdout = false;
    // The kept queue is the window's: a batch run must not offer it nor
    // replace it with its own items.
    env.keep_queue = false;
    env.warn_about_ai_engine = false;
    return env;
}

// The modes that need the engine, over one parse of the arguments: the
// engine started, the settings applied and the items gathered as each
// mode needs them, in that order.
class Session {
public:
    Session(const CliOptions& options, QString dest)
        : m_options(options), m_dest(std::move(dest)),
          // Status Log, History and, with -v, Debug Log lines go to standard
          // error, which also gets the redrawn progress line when it is a
          // terminal; standard output carries only results (lists,
          // commands, the summary).
          m_output(stderr, is_terminal(stderr), options.verbose), m_shell(m_output),
          m_app(m_shell, command_line_environment()),
          m_summary(options.dry_run || options.write_manifest ? std::nullopt : options.json,
                    m_app.queue(), m_output, options.manifest.has_value())
    {
        m_output.set_queue(m_app.queue());
    }

    int run()
    {
        if (const std::optional<int> status = start_engine())
            return *status;
        if (m_options.list_encoders)
            return list_encoders();
        if (const std::optional<int> status = apply_all_settings())
            return *status;
        if (m_manifest) {
            take_manifest_items();
        } else {
            if (const std::optional<int> status = gather_sources())
                return *status;
            if (m_options.write_manifest)
                return or_unlisted(
                    write_manifest(m_app, *m_options.write_manifest, m_sources, m_planned));
            take_batch_items();
        }
        if (m_options.dry_run)
            return or_unlisted(dry_run(m_app, m_items, m_peers));
        return encode();
    }

private:
    // Folders that could not be listed make the status 1, as a failed item
    // does: what they hold was not encoded.
    int or_unlisted(int status) const
    {
        return status == EXIT_ALL_DONE && m_folders_unlisted ? EXIT_SOME_FAILED : status;
    }

    std::optional<int> start_engine();
    int list_encoders();
    std::optional<int> apply_all_settings();
    void take_manifest_items();
    std::optional<int> gather_sources();
    void warn_about_mount_points();
    QString dest_base_of(const BatchSource& source) const;
    void take_batch_items();
    // The run mode and its steps.
    int encode();
    bool work_taking() const;
    std::optional<int> write_first_summary();
    QueueItem prepared(const RunItem& item);
    bool take_next_item();
    std::vector<QueueItemPtr> queue_items();
    void run_queue();
    int final_status(bool interrupted);

    const CliOptions& m_options;
    const QString m_dest;
    TerminalOutput m_output;
    CliShell m_shell;
    MyApp m_app;
    Summary m_summary;
    std::optional<Manifest> m_manifest;
    ClaimLease m_lease;
    std::vector<BatchSource> m_sources; // the whole batch, when PATHs gave it
    std::vector<OutputPeer> m_peers;
    // Where every output goes, when the manifest or the check that no file
    // written lands on one needs it.
    std::vector<PlannedOutput> m_planned;
    std::vector<RunItem> m_items;
    bool m_folders_unlisted = false;
    // Each worker looking for work takes the next index for itself.
    std::atomic<std::size_t> m_next_item{0};
};

std::optional<int> Session::start_engine()
{
    // A long manifest is read while the program starts.
    std::future<ManifestRead> manifest_read;
    if (m_options.manifest)
        manifest_read = std::async(std::launch::async, read_manifest, *m_options.manifest);
    try {
        m_app.startup();
    } catch (const FatalStartupError& error) {
        write_to(stderr, QStringLiteral("kestu-encode: %1\n").arg(error.message()));
        // Written only where it replaces nothing of the batch (every video
        // of the PATHs counts, the skip words not applied yet).
        if (m_summary.wanted() && !m_summary.to_stdout()) {
            GuardedFiles files;
            if (m_options.manifest) {
                if (const ManifestRead read = manifest_read.get(); read.manifest)
                    files = guarded_of(*read.manifest, *m_options.manifest);
            } else {
                files = guarded_of(gather_batch(m_options.paths, {}).sources);
            }
            if (const QString clash = clash_of_written(m_options, files); !clash.isEmpty())
                return usage_error(clash);
        }
        m_summary.write(EXIT_CANNOT_RUN, error.message());
        return EXIT_CANNOT_RUN;
    }
    if (!m_options.manifest || m_options.list_encoders)
        return std::nullopt;
    ManifestRead read = manifest_read.get();
    if (!read.manifest) {
        m_summary.write(EXIT_CANNOT_RUN, read.error);
        return cannot_run(read.error);
    }
    m_manifest = std::move(read.manifest);
    if (const QString clash =
            clash_of_written(m_options, guarded_of(*m_manifest, *m_options.manifest));
        !clash.isEmpty())
        return usage_error(clash);
    return std::nullopt;
}

int Session::list_encoders()
{
    TerminalOutput report(stdout, false, true);
    m_app.capability().report(m_app.platform(), report,
                              [](const QString& line) { write_to(stdout, line + u'\n'); });
    // Without a working ffmpeg the report says nothing true.
    if (const ToolRun& encoders = m_app.capability().encoders(); !encoders.succeeded())
        return cannot_run(QStringLiteral("ffmpeg -encoders did not work: %1")
                              .arg(encoders.error.isEmpty()
                                       ? QStringLiteral("exit status %1").arg(encoders.exit_code)
                                       : encoders.error));
    return EXIT_ALL_DONE;
}

// The settings: the manifest's, then what this process sets for itself.
std::optional<int> Session::apply_all_settings()
{
    // Without a window, items are encoded side by side where that pays.
    m_app.settings().jobs.set(JOBS_AUTO);
    if (m_manifest) {
        std::vector<std::pair<QString, QString>> values = m_manifest->settings;
        sort_for_application(values);
        if (const std::optional<QString> refusal =
                apply_settings(m_app.settings(), m_shell.presets(), values)) {
            const QString message = QStringLiteral("%1: the manifest's settings: %2")
                                        .arg(*m_options.manifest, *refusal);
            m_summary.write(EXIT_CANNOT_RUN, message);
            return cannot_run(message);
        }
    }
    if (const std::optional<QString> refusal =
            apply_settings(m_app.settings(), m_shell.presets(), m_options.settings)) {
        QString message = *refusal;
        if (message.startsWith(QStringLiteral("unknown setting")))
            message += QStringLiteral(" (kestu-encode --list-settings lists them)");
        return usage_error(message);
    }
    m_lease = m_options.lease_seconds ? ClaimLease{std::chrono::seconds(*m_options.lease_seconds)}
                                      : ClaimLease{};
    m_app.runner().set_lease(m_lease);
    return std::nullopt;
}

void Session::take_manifest_items()
{
    const std::vector<ManifestItem>& listed = m_manifest->items;
    m_items.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (m_options.shard
            && static_cast<int>(i % static_cast<std::size_t>(m_options.shard->count))
                   != m_options.shard->index - 1)
            continue;
        const ManifestItem& item = listed[i];
        m_items.push_back(
            {item.source, item.output.left(item.output.lastIndexOf(u'/')), item.output});
    }
}

// The batch of the PATHs, each source with the folder its output goes below.
std::optional<int> Session::gather_sources()
{
    const EncodeSettings& settings = m_app.settings();
    Batch batch = gather_batch(m_options.paths, {split_skip_words(settings.skip_folder_words.get()),
                                                 split_skip_words(settings.skip_file_words.get())});
    if (!batch.error.isEmpty())
        return usage_error(batch.error);
    for (const QString& line : batch.lines)
        m_app.log(line);
    m_folders_unlisted = batch.unlisted > 0;
    if (batch.sources.empty()) {
        m_app.log(QStringLiteral("⚠️ No video to encode: the PATHs given hold no video file."));
        m_summary.write(EXIT_SOME_FAILED);
        return EXIT_SOME_FAILED;
    }
    warn_about_mount_points();
    m_sources = std::move(batch.sources);
    // Outputs are kept apart across the whole batch, not only this
    // machine's shard of it, so every machine names them alike.
    m_peers.reserve(m_sources.size());
    for (const BatchSource& source : m_sources)
        m_peers.push_back({source.path, dest_base_of(source)});
    const bool outputs_wanted =
        m_options.write_manifest
        || (m_summary.wanted() && !m_summary.to_stdout() && !m_options.dry_run);
    if (outputs_wanted)
        m_planned = plan_batch_outputs(m_app.settings().snapshot_encode(), m_peers);
    if (const QString clash = clash_of_written(m_options, guarded_of(m_sources, m_planned));
        !clash.isEmpty())
        return usage_error(clash);
    return std::nullopt;
}

// A folder given as a share's mount point: outputs beside it would land on
// the file system above, not on the share.
void Session::warn_about_mount_points()
{
    const EncodeSettings& settings = m_app.settings();
    if (!m_dest.isEmpty() || !settings.append_folder.get())
        return;
    const QString folder_suffix = settings.folder_suffix.get();
    for (const QString& path : m_options.paths) {
        const QFileInfo info(path);
        if (info.isDir() && is_mount_point(info.absoluteFilePath()))
            m_app.log(
                QStringLiteral("⚠️ %1 is a mount point: outputs beside it (%2) would go to "
                               "another file system; give --dest on the share instead.")
                    .arg(info.absoluteFilePath(),
                         destination_folder(info.absoluteFilePath(), QString(), true,
                                            folder_suffix)));
    }
}

// With a destination, each folder's tree is kept below it.
QString Session::dest_base_of(const BatchSource& source) const
{
    if (m_dest.isEmpty() || !source.from_folder)
        return m_dest;
    const QString below = QFileInfo(source.relative).path();
    return below == QLatin1String(".") ? m_dest : QDir::cleanPath(m_dest + u'/' + below);
}

// This machine's part of the batch; each folder reports what it added, as
// Add Folder does.
void Session::take_batch_items()
{
    const std::vector<BatchSource> sources =
        m_options.shard ? take_shard(m_sources, *m_options.shard) : m_sources;
    for (int argument = 0; argument < m_options.paths.size(); ++argument) {
        if (!QFileInfo(m_options.paths[argument]).isDir())
            continue;
        const auto added = std::count_if(sources.begin(), sources.end(), [&](const BatchSource& s) {
            return s.argument == argument;
        });
        m_app.log(QStringLiteral("➕ Added %1 file(s) from folder.").arg(added));
    }
    for (const BatchSource& source : sources)
        m_items.push_back({source.path, dest_base_of(source), std::nullopt});
}

// ------------------------------------------------------------ the run mode

int Session::encode()
{
    m_app.runner().set_batch_peers(std::move(m_peers));
    if (const std::optional<int> status = write_first_summary())
        return *status;

    // From here Ctrl+C is ours to handle, and must not reach the tools.
    keep_tools_out_of_terminal_signals();
    // Ctrl+C once: the current item finishes, then the run stops. Again, or
    // SIGTERM or SIGHUP: the running tool is killed and the run ends at once.
    std::atomic<int> interrupts{0};
    std::atomic<bool> interrupted{false};
    QuitSignals quit_signals([this, &interrupts, &interrupted](int number) {
        interrupted = true;
        if (number == SIGINT && ++interrupts == 1) {
            m_app.soft_stop();
            m_app.log(QStringLiteral("🛑 Ctrl+C again stops at once."));
        } else {
            m_app.force_stop();
            // A stop asked for by a signal ends the process, whatever it is
            // waiting on.
            end_anyway_after(STOP_GRACE, EXIT_INTERRUPTED);
        }
    });

    const std::vector<QueueItemPtr> queued = queue_items();
    m_output.on_item_ended([this] { m_summary.item_ended(); });
    // The sources' lengths serve only the batch's time left, so they are
    // probed beside the run instead of delaying its first encode.
    std::atomic<bool> run_over{false};
    std::thread prober([this, &queued, &run_over] {
        for (const QueueItemPtr& item : queued) {
            if (run_over)
                break;
            m_app.probe_queue_item(item);
        }
    });
    run_queue();
    run_over = true;
    prober.join();
    m_output.clear_progress();
    if (!m_output.stats_text().isEmpty())
        write_to(stderr, m_output.stats_text() + u'\n');
    return final_status(interrupted);
}

// A summary that cannot be written is found before anything runs.
std::optional<int> Session::write_first_summary()
{
    if (m_summary.to_stdout())
        return std::nullopt;
    if (const QString problem = m_summary.write(std::nullopt); !problem.isEmpty())
        return usage_error(QStringLiteral("cannot write %1: %2").arg(*m_options.json, problem));
    return std::nullopt;
}

QueueItem Session::prepared(const RunItem& item)
{
    QueueItem data;
    data.src_path = item.source;
    data.dest_folder = item.dest_base;
    data.planned_output = item.planned_output;
    data.plan_info = m_app.snapshot_plan();
    return data;
}

// With a manifest and no shard, items are taken one at a time: the next one
// whose output is neither made nor claimed by a live process. The claim
// itself, when the item starts, settles who takes it.
bool Session::take_next_item()
{
    for (std::size_t i = m_next_item++; i < m_items.size(); i = m_next_item++) {
        const RunItem& item = m_items[i];
        if (QFileInfo::exists(*item.planned_output)
            || OutputClaim::live_holder(*item.planned_output, m_lease))
            continue;
        m_app.queue().add_prepared({prepared(item)});
        return true;
    }
    return false;
}

bool Session::work_taking() const
{
    return m_options.manifest && !m_options.shard;
}

// The items into the queue: all at once, or the first of those taken one at
// a time. Returns the items queued at once.
std::vector<QueueItemPtr> Session::queue_items()
{
    if (work_taking()) {
        take_next_item();
        m_app.runner().set_take_more([this] { return take_next_item(); });
        return {};
    }
    std::vector<QueueItem> all;
    all.reserve(m_items.size());
    for (const RunItem& item : m_items)
        all.push_back(prepared(item));
    return m_app.queue().add_prepared(std::move(all));
}

// Runs the queue to its end, or says why there is nothing to run.
void Session::run_queue()
{
    if (m_app.queue().items().empty()) {
        if (work_taking() && !m_items.empty())
            m_app.log(QStringLiteral("✅ Nothing left to take: every item of the manifest is "
                                     "done or claimed."));
        else
            m_app.log(QStringLiteral("⚠️ Queue is empty."));
        return;
    }
    m_output.on_finished([] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });
    m_app.start_queue_thread();
    // A worker that ended without its last status (an error it could not
    // contain) must not leave the program waiting: two looks half a second
    // apart that find no run end the wait as well.
    QTimer watchdog;
    int idle_looks = 0;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        idle_looks = m_app.queue_running() ? 0 : idle_looks + 1;
        if (idle_looks >= 2)
            QCoreApplication::quit();
    });
    watchdog.start(500);
    QCoreApplication::exec();
}

int Session::final_status(bool interrupted)
{
    int status = interrupted                                    ? EXIT_INTERRUPTED
                 : m_summary.any_failed() || m_folders_unlisted ? EXIT_SOME_FAILED
                                                                : EXIT_ALL_DONE;
    if (const QString problem = m_summary.write(status); !problem.isEmpty()) {
        write_to(stderr, QStringLiteral("kestu-encode: cannot write the summary %1: %2\n")
                             .arg(*m_options.json, problem));
        if (status == EXIT_ALL_DONE)
            status = EXIT_SOME_FAILED;
    }
    return status;
}

} // namespace

#if defined(Q_OS_UNIX)
// Until the run installs its own handling: a signal ends the program at once
// with the documented status (nothing is encoding yet).
static void end_before_the_run(int)
{
    ::_exit(EXIT_INTERRUPTED);
}
#endif

int main(int argc, char** argv)
{
    ignore_broken_pipes();
#if defined(Q_OS_UNIX)
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        action.sa_handler = end_before_the_run;
        ::sigaction(number, &action, nullptr);
    }
#endif
    QCoreApplication application(argc, argv);
    keep_numbers_in_c_locale();
    if (const std::optional<int> refused = refuse_non_utf8(argc, argv))
        return *refused;
    const ParseResult parsed = parse_arguments(QCoreApplication::arguments());
    if (!parsed.options)
        return usage_error(parsed.error + QStringLiteral(" (kestu-encode --help shows the usage)"));
    CliOptions options = *parsed.options;
    make_paths_absolute(options);
    if (options.list_settings)
        return list_settings_mode();
    if (const std::optional<int> refused = refuse_unwritable(options))
        return *refused;
    Session session(options, options.dest.value_or(QString()));
    return session.run();
}
