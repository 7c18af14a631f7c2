// kestu-encode: the encoder without a window. Argument parsing and terminal
// output only; everything else is the engine the window drives.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/my_app.h"
#include "app/quit_signals.h"
#include "base/app_shell.h"
#include "base/dialogs.h"
#include "base/paths.h"
#include "base/presets.h"
#include "base/setting_text.h"
#include "cli/cli_options.h"
#include "cli/terminal_output.h"
#include "encode/encoder.h"
#include "media/capability.h"
#include "media/tool_runner.h"
#include "queue/batch.h"
#include "queue/folder_walk.h"
#include "queue/queue.h"

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

using namespace kestu;
using namespace kestu::cli;

namespace {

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

    void attach(MyApp& app) override
    {
        m_presets = std::make_unique<PresetController>(app.settings(), app.platform());
    }
    void set_window_title(const QString&) override {}
    QString set_window_icon(const QString&) override { return {}; }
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
        QString line = QStringLiteral("%1\t%2\tdefault: %3")
                           .arg(setting.name, kind_name(setting.kind), setting.default_text);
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
int dry_run(MyApp& app, const std::vector<BatchSource>& sources, const QString& dest,
            const std::vector<OutputPeer>& peers)
{
    const EncodeSnapshot snapshot = app.settings().snapshot_encode();
    const std::shared_ptr<const BatchOutputs> batch = index_batch_outputs(snapshot, peers);
    const LookTools look{
        app.ffprobe_path(), [&app](const QString& line) { app.debug(line); },
        [&app](const QString& engine) { return app.ai_engine().installed_binary(engine); }};
    const PlanTools tools{app.ffmpeg_path(), app.capability().av1_encoder()};
    const auto command_line = [](QStringList cmd, const QString& output) {
        cmd.last() = output;
        QStringList words;
        for (const QString& word : std::as_const(cmd))
            words << shell_word(word);
        return words.join(u' ');
    };
    bool any_failed = false;
    for (const BatchSource& source : sources) {
        const AttemptPlan plan = preview_attempt(look, tools, snapshot, source.path, dest, batch);
        for (const QString& line : plan.lines)
            app.log(line);
        QStringList out;
        switch (plan.action) {
        case AttemptAction::Encode:
            out << command_line(plan.cmd, plan.output_file);
            break;
        case AttemptAction::AiPipeline:
            out << QStringLiteral("# AI upscaling pipeline: %1 -> %2")
                       .arg(source.path, plan.output_file);
            for (const QStringList& step :
                 {plan.ai.frames_cmd, plan.ai.audio_cmd, plan.ai.engine_cmd})
                if (!step.isEmpty())
                    out << command_line(step, step.last());
            out << command_line(plan.ai.final_cmd, plan.output_file);
            break;
        case AttemptAction::Skip:
            if (plan.skip_reason == SKIPPED_OUTPUT_EXISTS)
                out << QStringLiteral("# output exists: %1 -> %2")
                           .arg(source.path, plan.output_file);
            else if (plan.skip_reason == SKIPPED_BY_RULES)
                out << QStringLiteral("# skipped by the skip rules: %1").arg(source.path);
            else
                out << QStringLiteral("# skipped, %1: %2").arg(plan.skip_reason, source.path);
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
    return any_failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}

QJsonObject summary_entry(const QueueItem& item, double seconds)
{
    QJsonObject entry;
    entry.insert("source", item.src_path);
    entry.insert("output", item.output_path ? QJsonValue(*item.output_path) : QJsonValue());
    entry.insert("status", status_text(item.status));
    if (item.status == ItemStatus::Skipped && item.skip_reason)
        entry.insert("reason", *item.skip_reason);
    entry.insert("attempts", item.attempts);
    entry.insert("source_bytes", static_cast<double>(QFileInfo(item.src_path).size()));
    entry.insert("output_bytes", item.output_path ? QJsonValue(
                                     static_cast<double>(QFileInfo(*item.output_path).size()))
                                                  : QJsonValue());
    entry.insert("seconds", std::round(seconds * 1000.0) / 1000.0);
    return entry;
}

bool write_summary(const QString& target, const QJsonDocument& document)
{
    const QByteArray bytes = document.toJson(QJsonDocument::Indented);
    if (target == QLatin1String("-")) {
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        std::fflush(stdout);
        return true;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        write_to(stderr, QStringLiteral("kestu-encode: cannot write the summary %1: %2\n")
                             .arg(target, file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ignore_broken_pipes();
    QCoreApplication application(argc, argv);

    const ParseResult parsed = parse_arguments(QCoreApplication::arguments());
    if (!parsed.options)
        return usage_error(parsed.error + QStringLiteral(" (kestu-encode --help shows the usage)"));
    const CliOptions& options = *parsed.options;
    if (options.list_settings) {
        list_settings();
        return EXIT_ALL_DONE;
    }

    // Status Log, History and, with -v, Debug Log lines go to standard error,
    // which also gets the redrawn progress line when it is a terminal;
    // standard output carries only results (lists, commands, the summary).
    TerminalOutput output(stderr, is_terminal(stderr), options.verbose);
    CliShell shell(output);
    AppEnvironment env;
    env.contact_vendor = false;
    env.report_encoders_at_startup = false;
    env.debug_to_stdout = false;
    // The kept queue is the window's: a batch run must not offer it nor
    // replace it with its own items.
    env.keep_queue = false;
    env.warn_about_ai_engine = false;
    MyApp app(shell, env);
    output.set_queue(app.queue());
    try {
        app.startup();
    } catch (const FatalStartupError& error) {
        write_to(stderr, QStringLiteral("kestu-encode: %1\n").arg(error.message()));
        return EXIT_SOME_FAILED;
    }

    if (options.list_encoders) {
        TerminalOutput report(stdout, false, true);
        app.capability().report(app.platform(), report,
                                [](const QString& line) { write_to(stdout, line + u'\n'); });
        return EXIT_ALL_DONE;
    }

    if (const std::optional<QString> refusal =
            apply_settings(app.settings(), shell.presets(), options.settings)) {
        QString message = *refusal;
        if (message.startsWith(QStringLiteral("unknown setting")))
            message += QStringLiteral(" (kestu-encode --list-settings lists them)");
        return usage_error(message);
    }
    const QString dest =
        options.dest.isEmpty() ? QString() : QDir::cleanPath(QDir(options.dest).absolutePath());

    const EncodeSettings& settings = app.settings();
    const Batch batch =
        gather_batch(options.paths, {split_skip_words(settings.skip_folder_words.get()),
                                     split_skip_words(settings.skip_file_words.get())});
    if (!batch.error.isEmpty())
        return usage_error(batch.error);
    for (const QString& line : batch.lines)
        app.log(line);
    const std::vector<BatchSource> sources =
        options.shard ? take_shard(batch.sources, *options.shard) : batch.sources;

    // Each folder reports what it added, as Add Folder does.
    for (int argument = 0; argument < options.paths.size(); ++argument) {
        if (!QFileInfo(options.paths[argument]).isDir())
            continue;
        const auto added = std::count_if(sources.begin(), sources.end(), [&](const BatchSource& s) {
            return s.argument == argument;
        });
        app.log(QStringLiteral("➕ Added %1 file(s) from folder.").arg(added));
    }

    // Outputs are kept apart across the whole batch, not only this machine's
    // shard of it, so every machine names them alike.
    std::vector<OutputPeer> peers;
    peers.reserve(batch.sources.size());
    for (const BatchSource& source : batch.sources)
        peers.push_back({source.path, dest});
    if (options.dry_run)
        return dry_run(app, sources, dest, peers);
    app.runner().set_batch_peers(std::move(peers));

    // From here Ctrl+C is ours to handle, and must not reach the tools.
    keep_tools_out_of_terminal_signals();
    // Ctrl+C once: the current item finishes, then the run stops. Again, or
    // SIGTERM or SIGHUP: the running tool is killed and the run ends at once.
    int interrupts = 0;
    bool interrupted = false;
    QuitSignals quit_signals([&app, &interrupts, &interrupted](int number) {
        interrupted = true;
        if (number == SIGINT && ++interrupts == 1) {
            app.soft_stop();
            app.log(QStringLiteral("🛑 Ctrl+C again stops at once."));
        } else {
            app.force_stop();
        }
    });

    std::vector<QueueItemPtr> items;
    for (const BatchSource& source : sources)
        items.push_back(app.add_queue_item(source.path, dest, false));
    // The sources' lengths serve only the batch's time left, so they are
    // probed beside the run instead of delaying its first encode.
    std::atomic<bool> run_over{false};
    std::thread prober([&app, &items, &run_over] {
        for (const QueueItemPtr& item : items) {
            if (run_over)
                break;
            app.probe_queue_item(item);
        }
    });
    if (!sources.empty()) {
        output.on_finished([] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        });
        app.start_queue_thread();
        // A worker that ended without its last status (an error it could not
        // contain) must not leave the program waiting: two looks half a
        // second apart that find no run end the wait as well.
        QTimer watchdog;
        int idle_looks = 0;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            idle_looks = app.queue_running() ? 0 : idle_looks + 1;
            if (idle_looks >= 2)
                QCoreApplication::quit();
        });
        watchdog.start(500);
        QCoreApplication::exec();
    } else {
        app.log(QStringLiteral("⚠️ Queue is empty."));
    }
    run_over = true;
    prober.join();
    output.clear_progress();
    if (!output.stats_text().isEmpty())
        write_to(stderr, output.stats_text() + u'\n');

    bool any_failed = false;
    QJsonArray entries;
    for (const QueueItemPtr& item : app.queue().items()) {
        const QueueItem data = app.queue().snapshot(item);
        any_failed = any_failed || data.status == ItemStatus::Failed;
        entries.append(summary_entry(data, output.seconds_of(data.id)));
    }
    int status = interrupted ? EXIT_INTERRUPTED : any_failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
    if (options.json) {
        QJsonObject summary;
        summary.insert("items", entries);
        summary.insert("exit_status", status);
        if (!write_summary(*options.json, QJsonDocument(summary)) && status == EXIT_ALL_DONE)
            status = EXIT_SOME_FAILED;
    }
    return status;
}
