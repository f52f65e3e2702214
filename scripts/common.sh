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
    echo "Installing: ${missing[*]} ..."
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

build_packages=(cmake g++ make python3 python3-dev pybind11-dev libaudit-dev python3-argcomplete less locales gettext po4a)

# Generates the locales that the language tests need.
need_locales() {
  local loc regen=0
  for loc in ru_RU.UTF-8 ru_UA.UTF-8 en_US.UTF-8; do
    if ! locale -a 2>/dev/null | grep -qix "${loc/UTF-8/utf8}"; then
      sed -i "s/^# *\(${loc} UTF-8\)/\1/" /etc/locale.gen
      grep -q "^${loc} UTF-8" /etc/locale.gen || echo "${loc} UTF-8" >> /etc/locale.gen
      regen=1
    fi
  done
  if [ "$regen" = 1 ]; then
    echo "Generating the locales ..."
    locale-gen >/dev/null
  fi
}

test_packages=(python3-pytest python3-pytest-xdist python3-hypothesis libgtest-dev man-db auditd ansible-core strace)

# pytest runs the tests in worker processes (pytest-xdist): one per core,
# at most 8, with --dist loadgroup, which keeps the tests of one
# xdist_group (those that share a costly session fixture) in one worker.
test_workers() {
  local cores
  cores=$(nproc)
  echo $((cores < 8 ? cores : 8))
}

# A directory of the tree as the tree names it (build/), others in full.
shown() {
  case $1 in
    "$top"/*) echo "${1#"$top"/}/" ;;
    *) echo "$1/" ;;
  esac
}

# The prefix is the default one, /usr, given all the same for build trees
# configured when the default was CMake's own.
cmake_configure() {
  cmake -S "$top" -B "$build" -DPython_EXECUTABLE=/usr/bin/python3 -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
}

# The build's progress is shown on standard output when show_build_progress
# is 1; it runs build_jobs jobs at once (default: one per core).
show_build_progress=0
build_jobs=
cmake_build() {
  if [ "$show_build_progress" = 1 ]; then
    cmake --build "$build" -j"${build_jobs:-$(nproc)}"
  else
    cmake --build "$build" -j"${build_jobs:-$(nproc)}" >/dev/null
  fi
}

configure_and_build() {
  cmake_configure "$@"
  cmake_build
}
