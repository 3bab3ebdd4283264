#include "desktop/src/platform/elevation/launcher.hpp"

namespace vantoria_desktop::platform::elevation {

const char* const launcher_script =
    "set -eu; exec 2>/dev/null; umask 077; "
    "fail() { printf 'VT-D1-100-000-%s\\n' \"$1\"; exit 1; }; "
    "stage=$(/usr/bin/mktemp -d /tmp/vt-exec.XXXXXXXX) || fail 003; "
    "trap '/bin/rm -rf -- \"$stage\"' EXIT; trap 'exit 1' HUP INT TERM; "
    "/bin/cp -P -- \"$1\" \"$stage/helper\" || fail 004; "
    "[ -f \"$stage/helper\" ] && [ ! -L \"$stage/helper\" ] || fail 005; "
    "digest=$(/usr/bin/shasum -a 256 -- \"$stage/helper\") || fail 006; "
    "digest=${digest%% *}; "
    "[ \"$digest\" = \"$3\" ] || fail 007; "
    "/bin/chmod 500 \"$stage/helper\" || fail 008; "
    "\"$stage/helper\" \"$2\"";

std::vector<std::string> launch_command(const std::string& writer, const std::string& request,
                                        const std::string& sha256) {
    return {"/usr/bin/env",  "-i",       "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
            "/bin/sh",       "-p",       "-c",
            launcher_script, "Vantoria", writer,
            request,         sha256};
}

}  // namespace vantoria_desktop::platform::elevation
