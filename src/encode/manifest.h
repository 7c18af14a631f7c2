#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "encode/attempt_planner.h"

namespace kestu {

// A batch listed once, for any number of processes to work from: the
// settings it was decided under and, per item, the source and the output it
// gets. Written as JSON Lines: a header line
//   {"kestu_manifest":1,"created":"…","items":N,"settings":{"name":"text",…}}
// then one line per item
//   {"source":"/abs/a.mkv","output":"/abs/out/a.mp4","size":1234,"length":null}
// ("length" in seconds, null when not probed). kestu-encode lists the largest
// sources first, so that work taken in this order ends evenly.
struct ManifestItem {
    QString source;
    QString output;
    long long size = 0;
    std::optional<double> length;
};

struct Manifest {
    // Setting names and texts, in the order they were listed.
    std::vector<std::pair<QString, QString>> settings;
    std::vector<ManifestItem> items;
};

inline constexpr int MANIFEST_VERSION = 1;

QByteArray manifest_text(const Manifest& manifest);

// The manifest in a file, or why it cannot be used (the line that is wrong).
struct ManifestRead {
    std::optional<Manifest> manifest;
    QString error;
};
ManifestRead read_manifest(const QString& path);

// The outputs of a whole batch decided at once, as the attempts would name
// them, looking at each source folder's files once. Every output differs
// from every other output and from every source; a source that cannot get
// one comes back with no output and the line that says why.
struct PlannedOutput {
    QString output;
    QString refusal;
};
std::vector<PlannedOutput> plan_batch_outputs(const EncodeSnapshot& snapshot,
                                              const std::vector<OutputPeer>& peers);

} // namespace kestu
