#pragma once

#include <QFile>

#include <memory>

#include "app/my_app.h"
#include "support/app_environment.h"
#include "support/fixtures.h"
#include "support/loopback_server.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"

namespace kestu::test {

// Points the per-user configuration folder somewhere else while it lives.
class ConfigHomeOverride {
public:
    explicit ConfigHomeOverride(const QString& folder)
        : m_had(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", folder.toUtf8());
    }
    ~ConfigHomeOverride()
    {
        if (m_had)
            qputenv("XDG_CONFIG_HOME", m_old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    ConfigHomeOverride(const ConfigHomeOverride&) = delete;
    ConfigHomeOverride& operator=(const ConfigHomeOverride&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// A real main window with its application object, in a temporary
// application folder holding the system's ffprobe. Nothing outside the
// machine is contacted: the vendor address is a closed loopback port unless
// a test gives its own loopback server.
struct WindowFixture {
    TempFolder dir;
    ConfigHomeOverride config_home{dir.file(QStringLiteral("config"))};
    ScriptedDialogs dialogs;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<MyApp> app;

    explicit WindowFixture(Platform platform = CURRENT_PLATFORM, bool start = true,
                           const QString& vendor_base_url = {})
    {
        QFile::link(system_ffprobe(), get_ffmpeg_paths(dir.path(), platform).ffprobe_path);
        AppEnvironment env = environment_in(dir.path());
        if (!vendor_base_url.isEmpty())
            env.vendor_base_url = vendor_base_url;
        env.platform = platform;
        window = std::make_unique<ui::MainWindow>();
        app = std::make_unique<MyApp>(*window, env);
        window->set_dialogs(&dialogs);
        if (start)
            app->startup();
    }

    ~WindowFixture()
    {
        // The application goes first, as in the program.
        app.reset();
        window.reset();
    }

    EncodeSettings& settings() { return app->settings(); }
    const ui::WindowHandles& handles() { return window->handles(); }

    template <typename T> T* find(const QString& name) { return window->findChild<T*>(name); }
};

} // namespace kestu::test
