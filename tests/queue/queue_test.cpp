/*
 * These tests drive QueueManager through its public calls: adding, moving, removing, retrying and
 * picking the next pending item. Items come back as shared handles, so a test sets the status or
 * attempts on a handle and the queue's next call sees the change, and the same handle later shows
 * what the queue did. Ids are taken from the items themselves, because the counter runs on through
 * the whole program and other tests may have advanced it.
 */
#include <gtest/gtest.h>

#include "queue/queue.h"

using kestu::ItemStatus;
using kestu::QueueItemPtr;
using kestu::QueueManager;

namespace {

// Builds a queue of items named "A", "B", ... and returns it with their ids.
struct Lettered {
    QueueManager queue;
    // The ids come back in queue order, not in the order of the letters given. An empty string
    // selects nothing, since no path is found in it.
    std::vector<int> ids_of(const std::string& letters) const
    {
        std::vector<int> ids;
        for (const QueueItemPtr& item : queue.items()) {
            if (letters.find(item->src_path.toStdString()) != std::string::npos)
                ids.push_back(item->id);
        }
        return ids;
    }
    // Joins the one-letter paths in queue order, so a whole arrangement can be compared as one
    // short string.
    std::string order() const
    {
        std::string text;
        for (const QueueItemPtr& item : queue.items())
            text += item->src_path.toStdString();
        return text;
    }
    explicit Lettered(const std::string& letters)
    {
        for (char letter : letters)
            queue.add_file(QString(QChar(letter)), QString());
    }
};

// One row of the move table: the queue before, the letters selected, the direction and the queue
// after.
struct MoveCase {
    std::string items;
    std::string selected;
    bool up;
    std::string expected;
};

} // namespace

TEST(QueueMoves, BlocksOfSelectedItemsMoveByOnePlace)
{
    // An item at the edge stays put and holds back the selected items packed against it. Moving
    // "ACD" up in ABCD leaves A in front, then C and D each pass B, which gives ACDB. Moving "BC"
    // down lets D pass the pair: ADBC.
    const std::vector<MoveCase> cases = {
        {"ABCD", "BD", true, "BADC"},    {"ABCD", "ACD", true, "ACDB"},
        {"ABCD", "BC", true, "BCAD"},    {"ABCD", "BC", false, "ADBC"},
        {"ABCD", "ABCD", true, "ABCD"},  {"ABCD", "ABCD", false, "ABCD"},
        {"ABCD", "D", false, "ABCD"},    {"ABCD", "A", true, "ABCD"},
        {"ABCD", "", true, "ABCD"},      {"A", "A", false, "A"},
        {"ABCDE", "AE", false, "BACDE"}, {"ABCDE", "AE", true, "ABCED"},
    };
    for (const MoveCase& c : cases) {
        Lettered q(c.items);
        const std::vector<int> ids = q.ids_of(c.selected);
        if (c.up)
            q.queue.move_up(ids);
        else
            q.queue.move_down(ids);
        EXPECT_EQ(q.order(), c.expected)
            << c.items << (c.up ? " up " : " down ") << "selected " << c.selected;
    }
}

TEST(QueueIds, CounterIsProgramWideAndNeverReset)
{
    QueueManager first;
    // Ids are compared with the first one drawn here, never with fixed numbers, so the test holds
    // whatever ran before it.
    const int a = first.add_file("a", "")->id;
    const int b = first.add_file("b", "")->id;
    const int c = first.add_file("c", "")->id;
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    first.clear();
    EXPECT_TRUE(first.items().empty());
    // Clearing empties the list but not the counter, so the next id follows c instead of starting
    // over.
    EXPECT_EQ(first.add_file("d", "")->id, c + 1);

    // The item "d" holds id c + 1. Removing it must not free that id, so the next item, though in
    // another queue, gets c + 2.
    first.remove_ids({c + 1});
    QueueManager second; // ids belong to the type, not to one queue
    EXPECT_EQ(second.add_file("e", "")->id, c + 2);
}

TEST(QueueIds, RemovingUnknownIdsChangesNothing)
{
    QueueManager queue;
    queue.add_files({"a", "b"}, "");
    // Neither id belongs to an item: one is negative, the other lies 100 beyond the next id to be
    // given out.
    queue.remove_ids({-5, QueueManager::peek_next_id() + 100});
    EXPECT_EQ(queue.items().size(), 2u);
}

TEST(QueueItems, NewItemsStartPendingWithNothingFilledIn)
{
    QueueManager queue;
    const auto added = queue.add_files({"x.mp4", "x.mp4"}, "/dest");
    // Stops the test here on a wrong count, because added[0] and added[1] are read below.
    ASSERT_EQ(added.size(), 2u);
    for (const QueueItemPtr& item : added) {
        EXPECT_EQ(item->status, ItemStatus::Pending);
        EXPECT_EQ(item->attempts, 0);
        EXPECT_EQ(item->dest_folder, "/dest");
        EXPECT_FALSE(item->last_error);
        EXPECT_FALSE(item->output_path);
        EXPECT_FALSE(item->src_info);
        EXPECT_FALSE(item->plan_info);
    }
    EXPECT_NE(added[0]->id, added[1]->id); // no duplicate test on paths
}

TEST(QueueStatus, RetryFailedResetsOnlyFailedItems)
{
    QueueManager queue;
    auto failed = queue.add_file("f", "");
    auto done = queue.add_file("d", "");
    failed->status = ItemStatus::Failed;
    failed->attempts = 3;
    failed->last_error = "Encode failed";
    // The finished item carries attempts and an error too, so a reset that ignored the status
    // would show up.
    done->status = ItemStatus::Done;
    done->attempts = 2;
    done->last_error = "Encode failed";

    queue.retry_failed();
    EXPECT_EQ(failed->status, ItemStatus::Pending);
    EXPECT_EQ(failed->attempts, 0);
    EXPECT_FALSE(failed->last_error);
    EXPECT_EQ(done->status, ItemStatus::Done);
    EXPECT_EQ(done->attempts, 2);
    EXPECT_EQ(done->last_error, QString("Encode failed"));
}

TEST(QueueStatus, RetryOfChosenItemsResetsOnlyTheFailedOnes)
{
    QueueManager queue;
    auto failed = queue.add_file("1", "");
    auto other_failed = queue.add_file("2", "");
    auto done = queue.add_file("3", "");
    for (const auto& item : {failed, other_failed, done}) {
        item->status = ItemStatus::Failed;
        item->attempts = 3;
        item->last_error = "Encode failed";
    }
    // The loop failed all three items. This one is put back to Done but keeps its 3 attempts and
    // error text.
    done->status = ItemStatus::Done;

    // The count covers items really reset: one failed id counts, while the finished item and the
    // id 999, which matches no item here, do not.
    EXPECT_EQ(queue.retry_ids({failed->id, done->id, 999}), 1);
    EXPECT_EQ(failed->status, ItemStatus::Pending);
    EXPECT_EQ(failed->attempts, 0);
    EXPECT_FALSE(failed->last_error);
    EXPECT_EQ(other_failed->status, ItemStatus::Failed); // not chosen
    EXPECT_EQ(other_failed->attempts, 3);
    EXPECT_EQ(done->status, ItemStatus::Done);
    EXPECT_EQ(queue.retry_ids({}), 0);
}

TEST(QueueStatus, NextPendingSkipsItemsInOtherStates)
{
    QueueManager queue;
    auto first = queue.add_file("1", "");
    auto second = queue.add_file("2", "");
    auto third = queue.add_file("3", "");
    first->status = ItemStatus::Failed;
    second->status = ItemStatus::Done;
    // Handles are compared by pointer, so this must be the very item that was added, not an equal
    // copy.
    EXPECT_EQ(queue.next_pending_in_order(), third);
    EXPECT_EQ(queue.pending(), std::vector<QueueItemPtr>{third});
    third->status = ItemStatus::Running;
    EXPECT_EQ(queue.next_pending_in_order(), nullptr);
}
