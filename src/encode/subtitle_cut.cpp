/*
 * Shortens subtitle text so that its cues end by a given moment, and writes the shortened copies
 * to disk. subtitle_cut_point finds that moment in seconds, cut_srt applies it to text in memory,
 * and write_subtitle_cuts reads the sources, passes them through cut_srt and stores the results.
 * The copies stay on disk until remove_subtitle_cuts is called with the same list.
 */
#include "encode/subtitle_cut.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "base/safe_open.h"
#include "base/safe_write.h"

namespace kestu {

namespace {
// A subtitle file of a whole film is some hundred kilobytes.
constexpr qint64 MOST_SUBTITLE_BYTES = 32LL * 1024 * 1024;

// Groups 2 to 5 hold the start time and 7 to 10 the end time; cut_srt uses these numbers, so a
// group added in front would shift them.
const QRegularExpression& timing_line()
{
    static const QRegularExpression timing(
        QStringLiteral("^(\\s*)(\\d+):(\\d{1,2}):(\\d{1,2})[,.](\\d{1,3})(\\s*-->\\s*)"
                       "(\\d+):(\\d{1,2}):(\\d{1,2})[,.](\\d{1,3})(.*)$"));
    return timing;
}

long long milliseconds_of(const QRegularExpressionMatch& match, int first)
{
    // The digits are decimals of a second, hence the padding on the right: "1,5" is 1500 ms, not
    // 1005.
    const QString fraction = match.captured(first + 3).leftJustified(3, u'0');
    return ((match.captured(first).toLongLong() * 60 + match.captured(first + 1).toLongLong()) * 60
            + match.captured(first + 2).toLongLong())
               * 1000
           + fraction.toLongLong();
}

QString time_text(long long ms)
{
    // 3723004 gives "01:02:03,004"; the separator is a comma even where the source line had a dot.
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3'600'000, 2, 10, QChar(u'0'))
        .arg(ms / 60'000 % 60, 2, 10, QChar(u'0'))
        .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
        .arg(ms % 1000, 3, 10, QChar(u'0'));
}

bool is_blank(const QByteArray& line)
{
    return line.trimmed().isEmpty();
}
} // namespace

std::optional<double> subtitle_cut_point(std::optional<double> duration,
                                         const std::optional<ClipRange>& clip)
{
    // A length or clip end of zero or less counts as unknown. Length 60 with clip end 45 gives 45.
    std::optional<double> end = duration && *duration > 0.0 ? duration : std::nullopt;
    if (clip && clip->end > 0.0)
        end = end ? std::min(*end, clip->end) : clip->end;
    return end;
}

QByteArray cut_srt(const QByteArray& text, double seconds)
{
    // Rounded down, so that a rewritten end cannot land after the cut: 12.3456 becomes 12345.
    const long long cut = static_cast<long long>(std::floor(std::max(seconds, 0.0) * 1000.0));
    // Lines keep their own ends ("\n" or "\r\n"); blocks are the runs of
    // lines between blank ones.
    QList<QByteArray> lines = text.split('\n');
    QByteArray out;
    out.reserve(text.size());
    // split() took the "\n" away; it is put back on all lines but the last, which had none.
    const auto line_at = [&](qsizetype i) {
        return i + 1 < lines.size() ? lines[i] + '\n' : lines[i];
    };
    for (qsizetype i = 0; i < lines.size();) {
        if (is_blank(lines[i])) {
            out += line_at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < lines.size() && !is_blank(lines[end]))
            ++end;
        bool keep = true;
        QByteArray block;
        bool timed = false;
        for (qsizetype at = i; at < end; ++at) {
            QByteArray line = line_at(at);
            // Just the first timing line of a block counts, so cue text that looks like one stays
            // untouched. A block without one is kept whole.
            if (!timed) {
                const bool crlf = line.endsWith("\r\n");
                // Latin-1 turns each byte into one character and back, so text in another encoding
                // survives the rewrite.
                const QString bare = QString::fromLatin1(line.trimmed());
                const QRegularExpressionMatch match = timing_line().match(bare);
                if (match.hasMatch()) {
                    timed = true;
                    const long long from = milliseconds_of(match, 2);
                    const long long to = milliseconds_of(match, 7);
                    // With a cut at 10000, a cue from 10000 is dropped, one from 9000 to 12000
                    // ends at 10000, and one ending at 10000 stays as it is.
                    if (from >= cut) {
                        keep = false;
                    } else if (to > cut) {
                        // Only the end changes.
                        line = (bare.left(match.capturedStart(7)) + time_text(cut)
                                + bare.mid(match.capturedEnd(10)))
                                   .toLatin1();
                        // trimmed() removed the line end along with other outer whitespace, so the
                        // one the line had is restored.
                        if (at + 1 < lines.size())
                            line += crlf ? "\r\n" : "\n";
                    }
                }
            }
            block += line;
        }
        if (keep) {
            out += block;
        } else {
            // The blank line after a dropped cue goes with it.
            if (end < lines.size())
                ++end;
        }
        i = end;
    }
    return out;
}

QString write_subtitle_cuts(const std::vector<SubtitleCut>& cuts)
{
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const SubtitleCut& cut = cuts[i];
        const FileRead read = read_regular_file(cut.from, MOST_SUBTITLE_BYTES, Links::Followed);
        QString problem = read.bytes ? write_file_safely(cut.to, cut_srt(*read.bytes, cut.seconds))
                          : read.missing ? QStringLiteral("%1 is gone").arg(cut.from)
                                         : QStringLiteral("%1: %2").arg(cut.from, read.problem);
        if (!problem.isEmpty()) {
            // The range stops before i, so it covers the copies already written.
            remove_subtitle_cuts({cuts.begin(), cuts.begin() + static_cast<std::ptrdiff_t>(i)});
            return problem;
        }
    }
    return {};
}

void remove_subtitle_cuts(const std::vector<SubtitleCut>& cuts)
{
    for (const SubtitleCut& cut : cuts)
        QFile::remove(cut.to);
}

} // namespace kestu
