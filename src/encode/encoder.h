#pragma once

#include <QString>

#include "encode/process_runner.h"

namespace kestu {

class MyApp;

// One attempt at one queue item, on the worker thread: the checks that can
// end it early, the output path, then the AI path or one ffmpeg run. Reads
// the live settings at the moment of use. Never lets an error escape.
EncodeResult encode_one_file(MyApp& app, const QString& src_file, const QString& dest_base);

} // namespace kestu
