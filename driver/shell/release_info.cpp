/*
 * Holds the program's informational texts as constants and writes them out on request. The usage
 * text goes to the standard error stream, while the version and the change log go to a stream the
 * caller picks. Each text is passed as an argument of a format string, not as the format itself,
 * so a percent sign in it would print as it stands. The texts differ in whether they end with a
 * line end, and the formats are matched to that.
 */
#include "driver/shell/release_info.h"

#include "system/environment.h"

// A const pointer at file level has internal linkage by default; the extern declarations in the
// included header are what let other files link to these two.
const char* const kProgramName = "mokar";
// The newest change log entry spells the version out by itself, so a new release has to change
// both places.
const char* const kProgramVersion = "0.54.1";

namespace {

// The raw string keeps blanks and line breaks exactly as typed, so the indentation here is the
// indentation on the screen. The text has no line end before or after it; printUsage adds both.
const char kUsage[] = R"USAGE(Usage: mokar [<options>] [<globs file>]
Usage: mokar -v
Usage: mokar -changes
Usage: mokar -h|-?

Options:
  -b                    Create glob_data.dat file
  -n                    Don't track
  -r                    Remote start (Press start on realtime) without this,
                        mokar starts immediately and does not send any data to
                        realtime.
  -g                    Track at 60Hz.  Without this, mokar tracks as fast as
                        possible.
  -server               Server mode.  mokar will wait for a connection from a
                        client and send all data to the client.
  -m                    Send markers
  -j                    Send joints
  -mkprj <name>         Create a project.
  -p <name>             Read data from project
  -i <n>                Ignore <n> frames at the beginning.
  -w <filename>         Write motion.
  -vismap <filename>    Write a file showing missing markers.
  -reref <field>        Reidentify globs based on the reference at the given
                        field.  May be a list of fields: <field>,<field>,...
  -reinit <field list>  Reinitialize tracking at the given fields.  May be a
                        list of fields: <field>,<field>,...
  -reload_rtparams <path> <frame>
                        Re-read the main parameters from the given file
                        on the given frame.
  -exit <field>         Stop at the given field.
  -loop                 Restart globs file when the end is reached.
  -slowsend             Send data in old format.
  -rawdata <filename>   Read globs from given rawdata file
  -input_map <filename> Use the given glob id file to identify globs.
  -params <filename>    Read the problem parameters from the given file instead
                        of $VYR_MOKAR_DIR/params/<problem name>
  -reference <filename> Read the problem reference from the given file instead
                        of $VYR_MOKAR_DIR/reference/<problem name>
  -rtparams <filename>  Read the main params from the given file instead
                        of $VYR_MOKAR_DIR/mokar_params.dat
  -drift_info <filename>
                        Read the initial drift info from the given file
                        instead of drift_info.dat.
  -stats <filename>     Read the prediction statistics from the given file
                        instead of $VYR_MOKAR_DIR/stats.dat
  -active <marker ids>  Don't change IDs for other markers.
  -active_cameras <camera ids>
                        Don't change IDs for other cameras.
  -output_map <filename>
                        Write glob ids to the given glob id file.
  -error_tolerance <value>
                        Use the given error tolerance.  Used with -p.
  -filter_level <value>
                        Use the given filter level.  Used with -p.
  -pred_weight <value>  Significance of predicted coordinates in calculating
                        probabilities.  Default 0 unless using -p, where the
                        default is 1.
  -floor_y <value>      Set the minimum valid 3D Y-coordinate (default 0).
  -tskip <value>        Set the tracking skip (default 0).
  -oldfile              Input glob data file is in the old format.)USAGE";

// Each entry: the date and version, then its description lines indented by eleven blanks.
const char kChangeLog[] =
    "2026-08-06 0.54.1\n"
    "           The -updateprj option no longer changes MAX_POINT_ERROR,\n"
    "           MIN_VISIBILITY, FLOOR_Y, and MARKER_RADIUS of the .prj file.\n"
    "2026-05-11 0.54.0\n"
    "           Stage timings and run statistics are printed only when the\n"
    "           error stream is a terminal.\n"
    "2026-01-20 0.53.3\n"
    "           The -tskip option refuses values above 119.\n";

// Ends with its own line end, which is why printVersion's format adds none after it.
const char kNotices[] =
    "This program comes with no warranty, to the extent permitted by law.\n"
    "Report problems together with the tracking error file of the run.\n";

}  // namespace

void printUsage()
{
    std::fprintf(stderr, "\n%s\n", kUsage);
}

void printVersion(std::FILE* out)
{
    // If VtBuildBits gives 64, the second line reads "Release 0.54.1 (64-bit)".
    std::fprintf(out, "%s\nRelease %s (%d-bit)\n\n%s", kProgramName, kProgramVersion,
                 VtBuildBits(), kNotices);
}

void printChangeLog(std::FILE* out)
{
    // The log already ends its last line, so the line end after it leaves an empty line at the
    // bottom.
    std::fprintf(out, "\n%s\n", kChangeLog);
}

const char* changeLogText()
{
    // The pointer refers to a static array that lives as long as the program, so the caller must
    // not free it.
    return kChangeLog;
}
