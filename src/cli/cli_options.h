#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "queue/batch.h"

namespace kestu {
class EncodeSettings;
class PresetController;
} // namespace kestu

namespace kestu::cli {

// Exit statuses of kestu-encode.
inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_CANNOT_RUN = 3; // a tool missing, a manifest unreadable
inline constexpr int EXIT_INTERRUPTED = 130;

struct CliOptions {
    QStringList paths;
    // Setting names and texts, in the order they are to be applied.
    std::vector<std::pair<QString, QString>> settings;
    std::optional<QString> dest;
    std::optional<QString> write_manifest; // the file the listing goes to
    std::optional<QString> manifest;       // the listing to work from
    std::optional<int> lease_seconds;
    std::optional<QString> json; // a file, or "-" for standard output
    std::optional<Shard> shard;
    bool list_settings = false;
    bool list_encoders = false;
    bool dry_run = false;
    bool verbose = false;
};

// Either options or, for a usage error, its message; help and version are
// answered by the parser itself (the process ends there).
struct ParseResult {
    std::optional<CliOptions> options;
    QString error;
};

// Parses the arguments (the program's name first).
ParseResult parse_arguments(const QStringList& arguments);

// Puts settings that rewrite others first (a hardware target, a profile, an
// encoder), the rest in their order.
void sort_for_application(std::vector<std::pair<QString, QString>>& values);

// Writes the settings in the order given, as picks in the window would: a
// profile or hardware target applies its profile, an encoder brings its speed
// list. Returns the first refusal, naming the setting, its kind and values.
std::optional<QString> apply_settings(EncodeSettings& settings, PresetController& presets,
                                      const std::vector<std::pair<QString, QString>>& values);

} // namespace kestu::cli
