#!/usr/bin/env bash
# Fails when a file that git tracks in the checkout at $1 is larger than 5 MB: media and build
# output belong in temporary or ignored folders, never in the history. The sizes are those of
# the blobs in git's index, so ignored and untracked files (the build folders) never count.
set -euo pipefail
root=$1
limit=$((5 * 1024 * 1024))
if ! git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to check"
  exit 77
fi
too_large=$(git -C "$root" ls-files --format='%(objectname) %(path)' |
  git -C "$root" cat-file --batch-check='%(objecttype) %(objectsize) %(rest)' |
  awk -v limit="$limit" '$1 == "blob" && $2 > limit { printf "  %s (%.1f MB)\n", substr($0, length($1 " " $2 " ") + 1), $2 / 1048576 }')
if [ -n "$too_large" ]; then
  echo "tracked files larger than 5 MB:"
  echo "$too_large"
  exit 1
fi
echo "no tracked file is larger than 5 MB"
