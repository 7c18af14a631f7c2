#pragma once

#include <QString>

namespace kestu {

// Rewrites the media file at `path` so that no subtitle cue runs past
// `seconds` after the file's start: cues that start at or after that moment
// are left out, cues still showing then end there. Every other stream,
// the chapters, the attachments and the tags are copied unchanged. A cue's
// own length is the one thing a clip's range cannot cut when the file is
// encoded, and it sets the length of the whole file. A cue that was showing
// where the clip starts begins with the picture, and a file whose streams a
// container moved later to make room for such a cue starts with its picture
// and sound again. "" when done (or when
// nothing needed cutting), else why not; on failure the file is left as it
// was.
QString end_subtitles_at(const QString& path, double seconds);

} // namespace kestu
