#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <QTreeWidget>

#include "support/wait.h"
#include "ui/queue_view.h"
#include "ui/window_fixture.h"

namespace kestu::test {

// The queue list's File column, top to bottom.
inline QStringList file_column(QTreeWidget* tree)
{
    QStringList names;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    return names;
}

// Queues items for the given paths as an add command stores them, without
// probing (the paths need not exist).
inline ui::QueueView* queue_with(WindowFixture& f, const QStringList& paths)
{
    ui::QueueView* view = f.window->queue_view();
    for (const QString& path : paths) {
        QueueItemPtr item = f.app->queue().add_file(path, QString());
        f.app->queue().with_item(item, [&](QueueItem& data) {
            data.src_info = SourceInfo{};
            data.plan_info = f.app->snapshot_plan();
        });
        view->insert_row(item);
    }
    return view;
}

// Runs the window's event loop until no add is running or waiting.
inline void wait_for_adds(WindowFixture& f)
{
    ASSERT_TRUE(wait_until([&] { return !f.app->adds().adding(); }));
}

} // namespace kestu::test
