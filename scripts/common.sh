# Shared by scripts/demo and scripts/test: the Debian packages and the
# build. Sourced, not run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TOVIK_VIGIL_BUILD:-$top/build}
export DEBIAN_FRONTEND=noninteractive

# Installs the Debian packages given that are not installed yet.
need_packages() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

build_packages=(cmake g++ make python3 python3-dev pybind11-dev python3-argcomplete less locales gettext)

configure_and_build() {
  cmake -S "$top" -B "$build" -DPython_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
}
