/*
 * Assembles a shell script that takes the engine's arguments and lets ffmpeg do the enlarging. The
 * script runs in a fixed order: read the arguments, print the model line, print the slow lines,
 * fail if asked to, enlarge the frames, then delete some of them. The options add or alter these
 * steps, and fake_tool::script writes the result as an executable.
 */
#include "support/fake_engine.h"

#include <QDir>
#include <QFileInfo>

#include "support/fake_tools.h"
#include "support/fixtures.h"

namespace kestu::test {

QString install_fake_engine(const QString& path, const FakeEngineOptions& options)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Built by concatenation: the frame pattern must not meet QString::arg.
    QString body = QStringLiteral("in= out= s= n=\n"
                                  "while [ $# -gt 0 ]; do\n"
                                  "  case \"$1\" in\n"
                                  "    -i) in=$2; shift 2 ;;\n"
                                  "    -o) out=$2; shift 2 ;;\n"
                                  "    -s) s=$2; shift 2 ;;\n"
                                  "    -n) n=$2; shift 2 ;;\n"
                                  "    *) shift ;;\n"
                                  "  esac\n"
                                  "done\n"
                                  "echo \"engine: model=$n scale=$s\"\n");
    // A count of -1 makes the loop's first test, "-1 -lt 0", true on every pass, so it never ends.
    // A count of 3 fails that test and leaves "$i -lt 3" to stop it after three lines.
    const QString lines =
        options.endless ? QStringLiteral("-1") : QString::number(options.slow_lines);
    body += QStringLiteral("i=0\nwhile [ ") + lines + QStringLiteral(" -lt 0 ] || [ $i -lt ")
            + lines + QStringLiteral(" ]; do echo \"$i/100 done\"; sleep ") + options.interval
            + QStringLiteral("; i=$((i+1)); done\n");
    if (options.exit_code != 0)
        body += QStringLiteral("echo 'engine: vkCreateInstance failed'\nexit ")
                + QString::number(options.exit_code) + u'\n';
    // The folders go into ffmpeg's frame patterns, where "%" must be doubled.
    body += QStringLiteral("pin=$(printf '%s' \"$in\" | sed 's/%/%%/g')\n"
                           "pout=$(printf '%s' \"$out\" | sed 's/%/%%/g')\n'")
            + system_ffmpeg()
            + QStringLiteral("' -v error -y -i \"$pin/frame_%08d.png\" -vf \"scale=iw*$s:ih*$s\" "
                             "\"$pout/frame_%08d.png\" || exit $?\n");
    // The frame numbers are padded to eight digits, so sorting by name is sorting by number and
    // tail picks the last frames: with 2 of 10 to drop, frames 9 and 10 go.
    if (options.drop_frames > 0)
        body += QStringLiteral("ls \"$out\" | sort | tail -n ")
                + QString::number(options.drop_frames)
                + QStringLiteral(" | while read f; do rm \"$out/$f\"; done\n");
    return fake_tool::script(QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), body);
}

} // namespace kestu::test
