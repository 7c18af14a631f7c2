// The classes that pass widget updates on: each keeps the order its callers
// rely on, holds what it must and nothing else. (OrderedUpdates is checked
// with the History step it serves.)

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "base/held_updates.h"
#include "base/ui_thread_updates.h"
#include "support/recording_updates.h"

using namespace kestu;
using kestu::test::RecordingUpdates;
using kestu::test::UpdateEvent;

using Events = std::vector<UpdateEvent>;

// With holding on, updates split in two: log, debug and history lines and the current file's bar
// wait for release(), while totals, stats, item refreshes, run status and warnings reach the
// target at once.
TEST(HeldUpdates, HoldsTheLinesKeepsTheLatestBarAndPassesThePresentOn)
{
    RecordingUpdates target;
    HeldUpdates held(target, true);
    held.log("started");
    held.set_current_file("Now encoding: a.mp4");
    held.set_file_progress(10);
    // This text and the 10 before it belong to a.mp4; naming b.mp4 below discards both, so neither
    // shows up after release().
    held.set_file_progress_text("10%");
    held.debug("frame=1");
    held.set_total_progress(40, "40%");
    held.set_stats_text("stats");
    held.refresh_item(7);
    RunStatus running;
    running.phase = RunPhase::Running;
    held.set_run_status(running);
    held.append_history("record\n");
    held.log_without_scroll("quiet");
    held.set_current_file("Now encoding: b.mp4"); // a new file: its bar starts afresh
    held.set_file_progress(20);
    held.show_warning_and_wait("Title", "text");

    // What shows the present went straight on; the warning cannot wait.
    EXPECT_EQ(target.events(), (Events{{"total_progress", "40|40%"},
                                       {"stats", "stats"},
                                       {"refresh", "7"},
                                       {"warning", "Title|text"}}));
    // The recorder keeps run statuses apart from its events, so the forwarded one is counted here.
    EXPECT_EQ(target.statuses().size(), 1u);

    target.clear();
    held.release();
    held.log("after");
    // Held lines come out first in the order they were given, then the latest file name with its
    // progress of 20. The last log call, made after release(), goes straight through and so ends
    // the list.
    EXPECT_EQ(target.events(), (Events{{"log", "started"},
                                       {"debug", "frame=1"},
                                       {"history", "record\n"},
                                       {"log_noscroll", "quiet"},
                                       {"current_file", "Now encoding: b.mp4"},
                                       {"file_progress", "20.0"},
                                       {"log", "after"}}));
}

TEST(HeldUpdates, NotHeldPassesEverythingOnInOrder)
{
    RecordingUpdates target;
    HeldUpdates passing(target, false);
    passing.log("a");
    passing.set_current_file("f");
    passing.set_file_progress(5);
    passing.set_file_progress_text("5%");
    passing.append_history("h");
    EXPECT_EQ(target.events(), (Events{{"log", "a"},
                                       {"current_file", "f"},
                                       {"file_progress", "5.0"},
                                       {"file_progress_text", "5%"},
                                       {"history", "h"}}));
}

TEST(UiThreadUpdates, QueuesUpdatesFromOtherThreadsInOrderAndDropsThemOnceEnded)
{
    RecordingUpdates target;
    UiThreadUpdates ui(target);
    ui.log("on the UI thread"); // straight through
    // join() makes sure the three calls were made before the check that follows; they must still
    // be waiting, because this thread has not yet processed events.
    std::thread([&ui] {
        ui.log("one");
        ui.set_file_progress(12.5);
        ui.refresh_item(3);
    }).join();
    EXPECT_EQ(target.events(), (Events{{"log", "on the UI thread"}}));
    QCoreApplication::processEvents();
    EXPECT_EQ(target.events(), (Events{{"log", "on the UI thread"},
                                       {"log", "one"},
                                       {"file_progress", "12.5"},
                                       {"refresh", "3"}}));

    target.clear();
    // Queued before end_delivery() but not yet delivered: it must be dropped as well, not only the
    // updates asked for later.
    std::thread([&ui] { ui.log("in flight"); }).join();
    ui.end_delivery();
    // A warning asked for now returns at once, so its thread can be joined.
    std::thread([&ui] { ui.show_warning_and_wait("Title", "text"); }).join();
    // A call on the UI thread itself, which went straight through earlier, is dropped too once
    // delivery has ended.
    ui.log("late");
    QCoreApplication::processEvents();
    EXPECT_TRUE(target.events().empty());
}
