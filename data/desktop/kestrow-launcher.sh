#!/bin/sh
# Starts an installed Kestrow with a program folder of the user's own: the
# program keeps its settings and records in its program folder, and the
# installed one is not writable. The first start copies the shipped files.
set -e
here=$(dirname "$(readlink -f "$0")")
installed="$here/../lib/kestrow"
# Help and version need no program folder: nothing is copied for them.
case "${1:-}" in
  -h|--help|--version) exec "$installed/kestrow" "$@" ;;
esac
folder="${KESTROW_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/kestrow}"
if [ ! -d "$folder/bin" ]; then
  mkdir -p "$folder"
  cp -R "$installed/bin" "$installed/skin" "$folder/"
  mkdir -p "$folder/游戏补丁"
fi
exec "$installed/kestrow" --program-folder "$folder" "$@"
