#!/bin/sh
# A stand-in for the agent programs `claude` and `codex` (installed under either name) that
# answers their "mcp get/add/remove" subcommands as they do, with its one entry kept in
# "$HOME/<name>.entry". Every call is logged as one line to "$HOME/<name>.log".
#
# "$HOME/<name>.<subcommand>" (get, add, remove) scripts one subcommand instead:
# three lines, the exit status, the text for standard output and the one for standard error
# ("\n" in them is a line break); an exit status of "hang" never answers.
name=$(basename "$0")
printf '%s\n' "$*" >>"$HOME/$name.log"
entry="$HOME/$name.entry"

[ "$1" = mcp ] || { echo "unknown command $1" >&2; exit 2; }
subcommand=$2
script="$HOME/$name.$subcommand"
if [ -f "$script" ]; then
  status=$(sed -n 1p "$script")
  [ "$status" = hang ] && exec sleep 60
  printf '%b' "$(sed -n 2p "$script")"
  printf '%b' "$(sed -n 3p "$script")" >&2
  exit "$status"
fi

shift 3
case "$name/$subcommand" in
  claude/get)
    [ -f "$entry" ] || { echo "No MCP server named \"vesk\". Run \`claude mcp add\` to add one." >&2; exit 1; }
    printf 'vesk:\n  Scope: User config (available in all your projects)\n  Status: - Not checked\n'
    printf '  Type: stdio\n  Command: %s\n' "$(cat "$entry")"
    ;;
  codex/get)
    [ -f "$entry" ] || { echo "Error: No MCP server named 'vesk' found." >&2; exit 1; }
    printf 'vesk\n  enabled: true\n  transport: stdio\n  command: %s\n  args: -\n' "$(cat "$entry")"
    ;;
  claude/add)
    [ "$1 $2 $3" = "-s user --" ] || { echo "unexpected arguments: $*" >&2; exit 2; }
    [ -f "$entry" ] && { echo "MCP server vesk already exists in user config" >&2; exit 1; }
    printf '%s' "$4" >"$entry"
    echo "Added stdio MCP server vesk with command: $4 to user config"
    ;;
  codex/add)
    [ "$1" = "--" ] || { echo "error: unexpected argument '$1' found" >&2; exit 2; }
    printf '%s' "$2" >"$entry"
    echo "Added global MCP server 'vesk'."
    ;;
  claude/remove)
    [ "$1 $2" = "-s user" ] || { echo "unexpected arguments: $*" >&2; exit 2; }
    [ -f "$entry" ] || { echo "No MCP server named \"vesk\" in user scope" >&2; exit 1; }
    rm "$entry"
    echo "Removed MCP server vesk from user config"
    ;;
  codex/remove)
    [ $# -eq 0 ] || { echo "error: unexpected argument '$1' found" >&2; exit 2; }
    [ -f "$entry" ] || { echo "No MCP server named 'vesk' found."; exit 0; }
    rm "$entry"
    echo "Removed global MCP server 'vesk'."
    ;;
  *)
    echo "unknown subcommand $subcommand" >&2
    exit 2
    ;;
esac
