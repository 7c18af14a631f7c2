#include "app/my_app.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include "app/widget_updates.h"

namespace kestu {

void write_stdout_line(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

MyApp::MyApp(AppShell& shell, AppEnvironment env)
    : m_shell(shell), m_updates(shell.updates()), m_env(std::move(env)), m_settings(m_env.platform)
{
    if (m_env.vendor_base_url.isEmpty())
        m_env.vendor_base_url = VENDOR_BASE_URL;
}

MyApp::~MyApp()
{
    stop_queue_worker();
}

WidgetUpdates& MyApp::updates()
{
    return m_updates;
}

Dialogs& MyApp::dialogs()
{
    return m_shell.dialogs();
}

void MyApp::log(const QString& message)
{
    updates().log(message);
}

void MyApp::debug(const QString& message)
{
    write_stdout_line(message);
    // Lines issued before the pane exists stay on standard output only.
    if (m_debug_pane_ready.load())
        updates().debug(message);
}

void MyApp::startup()
{
    m_shell.attach(*this);
    m_shell.set_window_title(WINDOW_TITLE);

    m_offline = false;
    m_latest_version = get_latest_version();

    m_tools = get_ffmpeg_paths(m_env.base_dir, m_env.platform);
    m_version = load_version(m_env.base_dir);
    set_window_icon();

    m_run.paused = false;
    m_run.stopping = false;
    m_run.force_stopping = false;

    check_ffprobe();

    m_totals = RunTotals{};

    m_shell.apply_startup_theme();
    send_startup_usage_report();

    m_shell.create_widgets();
    m_debug_pane_ready = true;
    m_shell.setup_traces();
    check_encoder_support();
}

void MyApp::set_window_icon()
{
    if (m_env.platform == Platform::Windows) {
        const QString error = m_shell.set_window_icon(QDir(base_dir()).filePath("icon.ico"));
        if (!error.isEmpty())
            write_stdout_line(QStringLiteral("Could not set Windows icon: %1").arg(error));
        return;
    }
    const QString path = QDir(base_dir()).filePath(QStringLiteral("icon.png"));
    if (!QFileInfo::exists(path)) {
        write_stdout_line(QStringLiteral("icon.png not found for non-Windows icon."));
        return;
    }
    const QString error = m_shell.set_window_icon(path);
    if (!error.isEmpty())
        write_stdout_line(QStringLiteral("Could not set non-Windows icon: %1").arg(error));
}

void MyApp::check_ffprobe() const
{
    if (!is_executable_file(m_tools.ffprobe_path, m_env.platform))
        throw FatalStartupError(
            QStringLiteral("ffprobe not found or not executable: %1").arg(m_tools.ffprobe_path));
}

} // namespace kestu
