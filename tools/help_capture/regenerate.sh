#!/bin/sh
# Regenerates every lesson screenshot in resources/help_assets from the program's real windows,
# rendered offscreen with private settings, log and recovery folders.
# Usage: tools/help_capture/regenerate.sh [build folder]   (default: build)
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build}
cmake --build "$build_dir" --target help_capture
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
QUORRIN_VARU_CONFIG_DIR="$scratch/config" \
QUORRIN_LOG_DIR="$scratch/logs" \
QUORRIN_RECOVERY_DIR="$scratch/recovery" \
QT_QPA_PLATFORM="offscreen:configfile=$source_dir/tools/help_capture/screen.json" \
  "$build_dir/help_capture" "$source_dir/resources/help_assets"
