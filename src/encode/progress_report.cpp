/*
 * Turns the key=value lines of ffmpeg's progress report into one reading per block. feed gathers
 * values in the object until a progress line closes the block, then hands them over and starts
 * afresh, so an object should get the lines of one tool, in order. The free functions turn a
 * position into a percent and its text.
 */
#include "encode/progress_report.h"

#include <algorithm>

namespace kestu {

namespace {
// A number the report gives; N/A and text that is no number are absent.
std::optional<double> number_of(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// fps and speed: zero says nothing about the pace.
std::optional<double> pace_of(QStringView text)
{
    // Speed comes as "1.25x" and fps as a bare number; dropping the suffix lets both share this
    // path.
    if (text.endsWith(u'x'))
        text.chop(1);
    const std::optional<double> value = number_of(text);
    return value && *value > 0.0 ? value : std::nullopt;
}

std::optional<long long> microseconds_of(QStringView text)
{
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}
} // namespace

bool ProgressReport::is_report_line(const QString& line)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0)
        return false;
    for (qsizetype i = 0; i < equals; ++i) {
        const QChar c = line[i];
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 127)
            return false;
    }
    const QStringView value = QStringView(line).mid(equals + 1).trimmed();
    // "fps=29.97" passes, while the status line "frame=  120 fps= 30" fails on the spaces left
    // inside its value.
    return std::none_of(value.begin(), value.end(), [](QChar c) { return c.isSpace(); });
}

std::optional<ProgressReading> ProgressReport::feed(const QString& line)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0)
        return std::nullopt;
    const QStringView key = QStringView(line).left(equals).trimmed();
    const QStringView value = QStringView(line).mid(equals + 1).trimmed();
    if (key == u"out_time_us")
        m_time_us = microseconds_of(value);
    else if (key == u"out_time_ms")
        m_time_ms = microseconds_of(value);
    else if (key == u"fps")
        m_block.fps = pace_of(value);
    else if (key == u"speed")
        m_block.speed = pace_of(value);
    // Other keys, known or not, only add to the block or are ignored.
    if (key != u"progress")
        return std::nullopt;

    ProgressReading reading = m_block;
    reading.end = value == u"end";
    // out_time_us wins when both are there: 90500000 gives 90.5 seconds.
    const std::optional<long long> time = m_time_us ? m_time_us : m_time_ms;
    if (time)
        reading.out_time = static_cast<double>(*time) / 1'000'000.0;
    // Cleared so that a value absent from the next block is not filled in from this one.
    m_block = {};
    m_time_us.reset();
    m_time_ms.reset();
    return reading;
}

std::optional<double> progress_percent(double position, double duration)
{
    // Also turns away a NaN duration.
    if (!(duration > 0.0))
        return std::nullopt;
    return std::min(100.0, position / duration * 100.0);
}

QString percent_text(double percent)
{
    return QString::number(percent, 'f', 1) + u'%';
}

} // namespace kestu
