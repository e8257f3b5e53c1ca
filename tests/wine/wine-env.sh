# The environment of every Windows program the tests run under Wine; sourced by
# wine-session and wine-exec. The prefix (a Windows installation of Wine's) and the home
# Wine writes into both lie under the Windows build folder, never in the user's own.
#   MIRABEAM_WINEPREFIX   the prefix (default: build-windows/wine next to this checkout)
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$(realpath -m "${MIRABEAM_WINEPREFIX:-$here/../../build-windows/wine}")
export HOME=$WINEPREFIX.home
export WINEDEBUG=${WINEDEBUG:--all}
# No menu entries in a real home, no Mono or Gecko looked for.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
export WINEARCH=win64
# Wine names files through the locale: without a UTF-8 one, no Chinese path can be made.
export LC_ALL=C.UTF-8
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
mkdir -p "$HOME"
