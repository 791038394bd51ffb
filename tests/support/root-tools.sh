# For a test script that needs root and some programs (source it):
#   require_root_and_tools WHAT HINT TOOL...
# returns when they are all there; otherwise skips the test (exit 77), or fails it under CI,
# which runs as root and installs them (HINT says how), naming what is missing.
require_root_and_tools()
{
    local what=$1 hint=$2 tool
    shift 2
    local missing=()
    [ "$(id -u)" -eq 0 ] || missing+=("root")
    for tool in "$@"; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    if [ -n "${CI:-}" ]; then
        echo "FAIL: $what cannot run without: ${missing[*]} ($hint)"
        exit 1
    fi
    echo "SKIP: $what needs ${missing[*]}"
    exit 77
}
