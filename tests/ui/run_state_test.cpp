/*
 * Checks what the main window shows and allows while a queue is idle, running, paused, stopped or
 * finished, and how the end of a run is announced on the desktop. Some tests hand the window a
 * status directly, computed from made-up times or filled in by hand, so exact texts can be
 * compared without encoding anything. The test of the run controls starts a real run with a
 * scripted ffmpeg and works the buttons. The D-Bus tests start a private bus daemon, so no
 * notification reaches the user's own desktop, and skip themselves where the daemon cannot be
 * started.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#ifdef KESTU_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#endif

#include <mutex>

#include "support/fixtures.h"
#include "support/run_clock.h"
#include "support/wait.h"
#include "ui/desktop_notification.h"
#include "ui/queue_actions.h"
#include "ui/queue_view.h"
#include "ui/run_helpers.h"
#include "ui/run_status_text.h"
#include "ui/ui_helpers.h"
#include "ui/window_fixture.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {

// One call of the notifier, copied out of the references it receives so that it can be examined
// after the call.
struct Notification {
    QString title;
    QString body;
};
} // namespace

TEST(RunState, SpeedAndTimeLeftFromTheToolsReport)
{
    WindowFixture f;
    const ui::WindowHandles& h = f.handles();
    WidgetUpdates& updates = f.window->updates();
    EXPECT_EQ(h.run_speed_label->text(), "");
    EXPECT_EQ(h.file_eta_label->text(), "");
    EXPECT_EQ(h.queue_eta_label->text(), "");

    // Two files of 60 s behind one of 120 s; the tool's report as read.
    RunStats stats;
    stats.begin_run(at(0));
    stats.begin_item(at(0), {60.0, 60.0});
    stats.begin_file("long.mkv", 120.0, at(1));
    // A report with a position but neither frame rate nor speed, as at the very start of a file.
    stats.on_progress({0.0, std::nullopt, std::nullopt}, at(1));
    updates.set_run_status(stats.status(at(1)));
    EXPECT_EQ(h.run_speed_label->text(), ""); // nothing measured, nothing guessed
    EXPECT_EQ(h.file_eta_label->text(), "");
    EXPECT_EQ(h.queue_eta_label->text(), "");

    // The clock agrees with the report: 60 s of video in the 31.25 s since the file began is
    // 1.92×. The 60 s left take 31.25 s, and with the 120 s waiting behind it is 180 / 1.92 =
    // 93.75 s. Both are cut to whole seconds, giving 0:31 and 1:33 rather than 1:34.
    stats.on_progress({60.0, 48.0, 1.92}, at(32.25));
    updates.set_run_status(stats.status(at(32.25)));
    EXPECT_EQ(h.run_speed_label->text(), "48.0 fps · 1.92× real time");
    EXPECT_EQ(h.file_eta_label->text(), "ETA 0:31");        // 60 s left at 1.92×
    EXPECT_EQ(h.queue_eta_label->text(), "Queue ETA 1:33"); // and 120 s more

    // Without a frame rate that part of the text disappears. The 20 s left at 45.3× take 0.44 s,
    // shown as 0:00. The average since the file began, 100 s in 32 s, would give 6 s instead, so
    // the newly reported speed is what counts.
    stats.on_progress({100.0, std::nullopt, 45.3}, at(33));
    updates.set_run_status(stats.status(at(33)));
    EXPECT_EQ(h.run_speed_label->text(), "45.3× real time");
    EXPECT_EQ(h.file_eta_label->text(), "ETA 0:00");
}

// The run buttons act only on a run: idle they are greyed out and their
// keys do nothing, so no pause or stop waits for the next run. Pause says
// which it will do, the title carries the progress, and a stop ends in a
// state that says so.
TEST(RunState, RunControlsFollowTheRun)
{
    WindowFixture f;
    std::vector<Notification> notifications;
    f.window->set_notifier([&](const QString& title, const QString& body) {
        notifications.push_back({title, body});
    });
    // The window counts as not looked at, so the end of the run is expected to send a
    // notification.
    f.window->set_active_check([] { return false; });
    const ui::WindowHandles& h = f.handles();
    QPushButton* start = f.window->queue_view()->button("Start Queue");
    // The complete idle state, checked before the run, after a pause attempt without a run, and
    // after the stop. It includes the pause flag of the run control, which would otherwise carry
    // over into the next run unseen.
    const auto idle = [&] {
        EXPECT_FALSE(h.pause_button->isEnabled());
        EXPECT_FALSE(h.soft_stop_button->isEnabled());
        EXPECT_FALSE(h.force_stop_button->isEnabled());
        EXPECT_FALSE(f.window->queue_actions()->pause_resume()->isEnabled());
        EXPECT_TRUE(start->isEnabled());
        EXPECT_EQ(h.pause_button->text(), "Pause");
        EXPECT_EQ(f.window->windowTitle(), "Kestu Batch Video Encoder");
        EXPECT_FALSE(f.app->runner().run_control().paused);
    };
    idle();
    // Called directly because click() on a disabled button does nothing and would not reach the
    // code behind it.
    f.window->toggle_pause(); // what the key would do: nothing while idle
    idle();

    // The scripted ffmpeg sleeps after its single report, so the run does not finish by itself
    // while the buttons are tried.
    start_lasting_run(f);
    EXPECT_TRUE(h.soft_stop_button->isEnabled());
    EXPECT_TRUE(h.force_stop_button->isEnabled());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(f.window->windowTitle(), "0% – Kestu Batch Video Encoder");

    // The checks follow without waiting, so the flag, button, label and title must all change
    // within the click itself.
    h.pause_button->click();
    EXPECT_TRUE(f.app->runner().run_control().paused);
    EXPECT_EQ(h.pause_button->text(), "Resume");
    EXPECT_EQ(h.pause_button->accessibleName(), "Resume");
    EXPECT_EQ(h.run_speed_label->text(), "⏸️ Paused");
    EXPECT_EQ(f.window->windowTitle(), "Paused at 0% – Kestu Batch Video Encoder");
    h.pause_button->click();
    EXPECT_EQ(h.pause_button->text(), "Pause");
    EXPECT_NE(h.run_speed_label->text(), "⏸️ Paused");

    // A force stop of a paused run ends it, and leaves no pause behind.
    h.pause_button->click();
    // The force stop asks for confirmation, and its answer has to be queued before the click.
    f.dialogs.yes_no = {true};
    h.force_stop_button->click();
    // The queue ends and the widgets catch up separately, so both are waited for, and then the
    // summary label. These are assertions because the idle checks below mean nothing while the run
    // is still going.
    ASSERT_TRUE(
        wait_until([&] { return !f.app->queue_running() && !h.pause_button->isEnabled(); }));
    ASSERT_TRUE(wait_until([&] { return h.current_file_label->text().startsWith("Stopped: "); }));
    // The last digit is left open because the elapsed time varies. A run of ten seconds or more
    // would not match.
    EXPECT_TRUE(QRegularExpression("^Stopped: 0 done, 0 failed, 0 skipped in 0:0\\d$")
                    .match(h.current_file_label->text())
                    .hasMatch())
        << h.current_file_label->text().toStdString();
    idle();
    // The count is asserted first, since indexing an empty vector would be undefined.
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].title, "Queue stopped");
    EXPECT_TRUE(h.status_tab->toPlainText().contains("💥 Queue stopped at once.\n📊 Run summary: "));
}

TEST(RunState, NoNotificationWhileTheUserLooksAtTheWindow)
{
    WindowFixture f;
    int sent = 0;
    f.window->set_notifier([&](const QString&, const QString&) { ++sent; });
    f.window->set_active_check([] { return true; });
    // No run is started: the status is filled in by hand. 3725 s is 1 h, 2 min and 5 s, hence
    // 1:02:05, and the counts not set here are expected to read 0.
    RunStatus finished;
    finished.phase = RunPhase::Finished;
    finished.done = 2;
    finished.elapsed = 3725;
    f.window->updates().set_run_status(finished);
    // The summary checked next shows that the finished status was processed, so the zero does not
    // merely mean that nothing happened.
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(f.handles().status_tab->toPlainText().endsWith(
        "📊 Run summary: 2 done, 0 failed, 0 skipped in 1:02:05.\n"));
}

#ifdef KESTU_HAVE_DBUS
namespace {
// Stands in for the desktop's notification service on a private bus.
class FakeNotificationService : public QDBusVirtualObject {
public:
    // Returning false tells Qt that the message was not handled. For Notify the arguments are
    // recorded before the reply goes out, and the lock is released before sending. The reply is an
    // unsigned number because Notify returns its notification id in that type.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Notify"))
            return false;
        {
            std::lock_guard guard(m_lock);
            m_calls.push_back(message.arguments());
        }
        connection.send(message.createReply(QVariant::fromValue(7u)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // Returns a copy made under the lock, so the test can read it while another call is being
    // recorded.
    std::vector<QVariantList> calls() const
    {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

private:
    // Guards m_calls, because Qt may deliver bus messages on a thread other than the test's. It is
    // mutable so that the const calls() can lock it.
    mutable std::mutex m_lock;
    std::vector<QVariantList> m_calls;
};
} // namespace

TEST(RunState, DesktopNotificationReachesTheNotificationService)
{
    QProcess daemon;
    // --nofork keeps the daemon as this direct child, so kill() reaches it, and --print-address=1
    // writes the bus address to standard output, where it is read below.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon on this machine";
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    // Declared outside the block so that it outlives the connection objects it is registered with.
    FakeNotificationService service;
    {
        // Service and sender use two separately named connections, so the notification really
        // travels over the bus.
        QDBusConnection service_bus = QDBusConnection::connectToBus(address, "service");
        ASSERT_TRUE(service_bus.isConnected());
        // The object is registered before the name is claimed, so whoever finds the name also
        // finds something answering at the path.
        ASSERT_TRUE(service_bus.registerVirtualObject("/org/freedesktop/Notifications", &service));
        ASSERT_TRUE(service_bus.registerService("org.freedesktop.Notifications"));

        QDBusConnection app_bus = QDBusConnection::connectToBus(address, "app");
        ui::send_desktop_notification(app_bus, "Queue finished", "3 done, 0 failed, 0 skipped");
        ASSERT_TRUE(wait_until([&] { return !service.calls().empty(); }, 10s));
        // Notify takes eight arguments in a fixed order: the application name is at 0, title and
        // body are at 3 and 4, and the timeout is at 7, where -1 leaves the duration to the
        // service.
        const QVariantList args = service.calls().front();
        ASSERT_EQ(args.size(), 8);
        EXPECT_EQ(args[0].toString(), APP_NAME);
        EXPECT_EQ(args[3].toString(), "Queue finished");
        EXPECT_EQ(args[4].toString(), "3 done, 0 failed, 0 skipped");
        EXPECT_EQ(args[7].toInt(), -1);
    }
    // The block above has dropped its connection objects by now. Qt keeps a named connection open
    // for as long as such an object still refers to it.
    QDBusConnection::disconnectFromBus("app");
    QDBusConnection::disconnectFromBus("service");
    daemon.kill();
    daemon.waitForFinished();
}

// Nothing is expected of the two sends themselves: the test passes if both return without crashing
// the program.
TEST(RunState, NoBusNoServiceNoError)
{
    // A bus that is gone, and a bus without the service: both stay silent.
    QDBusConnection nowhere = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
    ui::send_desktop_notification(nowhere, "Queue finished", "x");

    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon on this machine";
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    QDBusConnection empty_bus =
        QDBusConnection::connectToBus(QString::fromUtf8(daemon.readLine()).trimmed(), "empty");
    // Asserted so that the second send meets a working bus lacking only the service, and does not
    // repeat the first case.
    ASSERT_TRUE(empty_bus.isConnected());
    ui::send_desktop_notification(empty_bus, "Queue finished", "x");
    QDBusConnection::disconnectFromBus("empty");
    QDBusConnection::disconnectFromBus("none");
    daemon.kill();
    // Waiting after the kill lets the child end before its QProcess object is destroyed.
    daemon.waitForFinished();
}
#endif
