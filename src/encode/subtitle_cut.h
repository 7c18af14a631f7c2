#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "base/clip_range.h"

namespace kestu {

// A subtitle file embedded into an output is cut at the end of the output's
// picture: a cue running past it would stretch the output's length beyond
// its video's (players show a frozen picture, and the output check refuses
// it). The cut copy is what the encode reads.
struct SubtitleCut {
    QString from;   // the .srt beside the source
    QString to;     // the cut copy, hidden beside the output
    double seconds; // on the source's own timeline
    bool operator==(const SubtitleCut&) const = default;
};

// Where the picture of an encode ends on the source's timeline: the clip's
// end, or the source's length, whichever comes first; nothing when neither
// is known.
std::optional<double> subtitle_cut_point(std::optional<double> duration,
                                         const std::optional<ClipRange>& clip);

// The .srt text with every cue that starts at or after `seconds` left out
// and every cue that runs past it ending there; all else (numbering,
// styling, line ends, the text's encoding) as it was.
QByteArray cut_srt(const QByteArray& text, double seconds);

// Writes each cut copy; "" or why one could not be made (the ones made are
// removed then).
QString write_subtitle_cuts(const std::vector<SubtitleCut>& cuts);
void remove_subtitle_cuts(const std::vector<SubtitleCut>& cuts);

} // namespace kestu
