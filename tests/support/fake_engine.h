#pragma once

#include <QString>

namespace kestu::test {

// A stand-in for the RealESRGAN engine: a script that reads -i, -o, -s and
// -n and writes, for every PNG frame in the input folder, a PNG of the same
// name enlarged by the scale into the output folder (using the system's
// ffmpeg). It prints "engine: model={n} scale={s}" first.
struct FakeEngineOptions {
    int exit_code = 0;    // non-zero: prints a line and fails without writing frames
    int slow_lines = 0;   // lines printed before the work, `interval` seconds apart
    bool endless = false; // keeps printing until killed
    int drop_frames = 0;  // enlarged frames removed at the end, as an engine that skips some
    QString interval = QStringLiteral("0.05");
};

// Writes the script at `path` (parent folders created) and returns the path.
QString install_fake_engine(const QString& path, const FakeEngineOptions& options = {});

} // namespace kestu::test
