#pragma once

#include <QString>

#include <functional>

#include "base/paths.h"
#include "report/details.h"

namespace kestu {

class AiEngineInstaller;
class EncodeSettings;
class EncoderCapability;
class QueueRunner;
struct QueueItem;

// What the details of a queue item show, for any front end: the item, its
// source's size, and for an item still to be encoded the options and the
// decision an attempt would take now, decided by the planner the run uses.
class ItemDetails {
public:
    struct Parts {
        EncodeSettings& settings;
        ToolPaths tools;
        AiEngineInstaller& ai_engine;
        EncoderCapability& capability;
        QueueRunner& runner;
        std::function<void(const QString&)> debug;
    };
    explicit ItemDetails(Parts parts) : m_parts(std::move(parts)) {}

    // What the details show beyond the item.
    DetailsContext context(const QueueItem& item) const;
    // The details text, judged with the skip rules ticked now.
    QString text(const QueueItem& item) const;

private:
    Parts m_parts;
};

} // namespace kestu
