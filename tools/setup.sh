#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need when they are missing.
set -euo pipefail
# (bench_memory_manager compares against mimalloc and jemalloc when their libraries are
# installed, libmimalloc2 and libjemalloc2; the build and the tests need neither.)
# python3: the table-file checker (tools/check_table.py) the storage tests run.
# zlib1g-dev: the SQL engine tests and the parse benchmark read gzip files.
# Qt 6 Widgets and Charts with the headless "offscreen" platform plugin, a font with
# Japanese glyphs and the Japanese of Qt's own dialogs and buttons (qtbase_ja.qm in
# qt6-translations-l10n): the drill program's window (framework/gui).
# libedit-dev: the line editing of the SQL shell dazsql at a terminal (platform/lineedit).
# lld: the linker (gold, from binutils, if it is missing).
packages=(cmake ninja-build g++ lld libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libpcre2-dev libsqlite3-dev ccache
  python3 zlib1g-dev libedit-dev
  qt6-base-dev qt6-charts-dev qt6-qpa-plugins libqt6opengl6-dev fonts-noto-cjk qt6-translations-l10n)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    cat >&2 <<MSG
These packages are needed to build and are not installed:
  ${missing[*]}
Installing them needs root rights, and sudo is not available. As root, run:
  apt-get update && apt-get install -y ${missing[*]}
(or install sudo and run this script again).
MSG
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Without the packages they merely recommend (about 130 more on a bare system: systemd, GTK, a
# Vulkan driver, manuals): nothing the build or the tests use, all of it time to fetch and unpack.
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
