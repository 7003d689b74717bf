/*
 * Turns the simulator's command line into a SimOptions and holds the help text. parseSimOptions()
 * walks the arguments once, from left to right, and leaves the code lists to parseCodes() and
 * parseAlarms(). Options not named keep the value they came in with, and a repeated one replaces
 * the earlier. The first mistake ends the walk with a message in error; by then options may be
 * partly changed, so the caller must not go on with it.
 */
#include "sim_options.h"

namespace {

// Takes exactly eight numbers from 0 to 255, with spaces around them allowed. An empty part, as in
// 1,,2, fails in toInt(). On failure codes may be partly written, so the caller passes a local
// array and copies it on success.
bool parseCodes(const QString &text, std::array<quint8, 8> &codes)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        const int code = parts[i].trimmed().toInt(&ok);
        if (!ok || code < 0 || code > 255)
            return false;
        codes[i] = static_cast<quint8>(code);
    }
    return true;
}

// One character is one code, taken as its Latin-1 value: n becomes 110. Characters above 255 would
// not fit in a byte and are refused.
bool parseAlarms(const QString &text, std::array<quint8, 8> &codes)
{
    if (text.size() != 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (text[i].unicode() > 255)
            return false;
        codes[i] = static_cast<quint8>(text[i].unicode());
    }
    return true;
}

} // namespace

QString simUsage()
{
    return QStringLiteral(
        "Usage: transmitter-sim [options]\n"
        "Sends the transmitter's frames at line pace (300 bit/s 8N1: 30 characters a second).\n"
        "\n"
        "  --device PATH       write to this serial device, opened at the line rate 8N1\n"
        "                      (default: make a pseudo-terminal pair and print the path the\n"
        "                      receiver opens, e.g. RICEVITORE_COM1=/dev/pts/5)\n"
        "  --link PATH         with a pseudo-terminal, also make this symlink to it\n"
        "  --readings LIST     eight codes 0-255 for data fields 1 to 8, e.g.\n"
        "                      0,51,128,255,1,2,100,200 (default: a slowly moving pattern\n"
        "                      that never sends 65, the frame marker \"A\")\n"
        "  --alarms CODES      eight characters, the alarm codes of lamps 1 to 8: n blinks,\n"
        "                      x is off, anything else keeps the lamp (default nxnonxnn);\n"
        "                      several, separated by /, are sent in turn frame after frame\n"
        "                      (nxxxxxxx/xxxxxxxx: lamp 1 chatters)\n"
        "  --wrong-letter C    send C instead of the check letter \"a\"\n"
        "  --frames N          stop after N frames (default: run until stopped)\n"
        "  --rate BITS         line rate in bit/s (default 300)\n"
        "  --help              show this text\n");
}

bool parseSimOptions(const QStringList &arguments, SimOptions &options, QString &error)
{
    // Argument 0 is the program's name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        // Moves i on to the value, so the loop does not read it as an option. The next argument is
        // taken whatever it looks like: --link --frames makes --frames the link.
        auto value = [&](QString &out) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            out = arguments[++i];
            return true;
        };
        QString v;
        if (name == u"--device") {
            if (!value(options.device))
                return false;
        } else if (name == u"--link") {
            if (!value(options.link))
                return false;
        } else if (name == u"--readings") {
            std::array<quint8, 8> codes{};
            if (!value(v))
                return false;
            if (!parseCodes(v, codes)) {
                error = QStringLiteral("--readings needs eight codes 0-255, comma-separated");
                return false;
            }
            options.source.fixedReadings = codes;
        } else if (name == u"--alarms") {
            if (!value(v))
                return false;
            const QStringList cycle = v.split(u'/');
            // Drops the cycle of an earlier --alarms, which would otherwise win over alarmCodes in
            // FrameSource::frame().
            options.source.alarmCycle.clear();
            for (const QString &codes : cycle) {
                if (!parseAlarms(codes, options.source.alarmCodes)) {
                    error = QStringLiteral("--alarms needs eight characters, e.g. nnxxnnxx, "
                                           "or several separated by /");
                    return false;
                }
                // With nxxxxxxx/xxxxxxxx both parts are stored and the frames alternate between
                // them. A single part leaves the cycle empty, so frame() uses alarmCodes.
                if (cycle.size() > 1)
                    options.source.alarmCycle.push_back(options.source.alarmCodes);
            }
        } else if (name == u"--wrong-letter") {
            if (!value(v))
                return false;
            if (v.size() != 1 || v[0].unicode() > 255) {
                error = QStringLiteral("--wrong-letter needs one character");
                return false;
            }
            options.source.wrongLetter = static_cast<char>(v[0].unicode());
        } else if (name == u"--frames") {
            bool ok = false;
            if (!value(v))
                return false;
            options.frames = v.toLongLong(&ok);
            // Zero is accepted and means no limit in main().
            if (!ok || options.frames < 0) {
                error = QStringLiteral("--frames needs a number of frames");
                return false;
            }
        } else if (name == u"--rate") {
            bool ok = false;
            if (!value(v))
                return false;
            options.bitRate = v.toInt(&ok);
            // main() divides by the rate to pace the bytes, so zero must not get through.
            if (!ok || options.bitRate <= 0) {
                error = QStringLiteral("--rate needs a positive number of bit/s");
                return false;
            }
        } else {
            error = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
    }
    return true;
}
