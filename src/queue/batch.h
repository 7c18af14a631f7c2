#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

#include "queue/folder_walk.h"

namespace kestu {

// One item of a batch, and where it stands in the sorted full list: the
// argument it came from, then its path below that argument. The key is the
// same on every machine given the same arguments, wherever they are mounted.
struct BatchSource {
    QString path; // absolute and clean
    int argument = 0;
    QString relative; // below the argument's folder; empty for a file argument
    bool from_folder = false;

    bool operator==(const BatchSource&) const = default;
};

struct Batch {
    std::vector<BatchSource> sources; // walk order, each file once
    // Status Log lines about what was passed over (unreadable names, files
    // that are not videos), in the order met.
    QStringList lines;
    // A usage error: an argument that names nothing. No sources then.
    QString error;
    // Folders that could not be listed (each said in lines).
    int unlisted = 0;
};

// The videos of the files and folder trees named, in walk order: a folder
// is walked with the skip words, a file is taken when it is a regular file
// with a video name. A file named twice (directly or through two
// arguments) is one item, or two machines could each take one of its copies
// and write the same output. Linear in the number of files.
Batch gather_batch(const QStringList& paths, const SkipWords& words);

// One machine's part of a batch split over several: the items whose
// position in the sorted full list is index-1 modulo count.
struct Shard {
    int index = 1;
    int count = 1;
};

// The shard's items, in walk order.
std::vector<BatchSource> take_shard(const std::vector<BatchSource>& sources, const Shard& shard);

// "K/N" with 1 <= K <= N; nothing when the text is anything else.
std::optional<Shard> parse_shard(const QString& text);

} // namespace kestu
