/*
 * Holds the shell text that stages, checks and runs the writer, and builds the command that passes
 * it both paths and the digest as positional parameters, so that their text is never parsed as
 * shell code.
 */
#include "desktop/src/platform/elevation/launcher.hpp"

namespace vantoria_desktop::platform::elevation {

// A failed step prints its code on standard output, as standard error is discarded; the EXIT trap
// then removes the stage.
const char* const launcher_script =
    "set -eu; exec 2>/dev/null; umask 077; ulimit -c 0; "
    "fail() { printf 'VT-D1-100-000-%s\\n' \"$1\"; exit 1; }; "
    "stage=$(/usr/bin/mktemp -d /tmp/vt-exec.XXXXXXXX) || fail 003; "
    "trap '/bin/rm -rf -- \"$stage\"' EXIT; trap 'exit 1' HUP INT TERM; "
    "copy() { /bin/dd if=\"$1\" of=\"$stage/$2\" bs=65536 count=$3 "
    "iflag=nofollow,nonblock,count_bytes status=none; }; "
    "copy \"$1\" helper 67108864 || fail 004; "
    "[ -f \"$stage/helper\" ] && [ ! -L \"$stage/helper\" ] || fail 005; "
    "digest=$(/usr/bin/shasum -a 256 -- \"$stage/helper\") || fail 006; "
    "digest=${digest%% *}; "
    "[ \"$digest\" = \"$3\" ] || fail 007; "
    "/bin/chmod 500 \"$stage/helper\" || fail 008; "
    "copy \"$2\" authorization.json 50331649 || fail 009; "
    "\"$stage/helper\" \"$stage/authorization.json\"";

std::vector<std::string> launch_command(const std::string& writer, const std::string& request,
                                        const std::string& sha256) {
    // The word after the script becomes $0, so index 8 is $1 (the writer), 9 is $2 and 10 is $3.
    return {"/usr/bin/env",  "-i",       "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
            "/bin/sh",       "-p",       "-c",
            launcher_script, "Vantoria", writer,
            request,         sha256};
}

}  // namespace vantoria_desktop::platform::elevation
