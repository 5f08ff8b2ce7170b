#!/usr/bin/env bash
# The man page must render without a warning from man and groff, and must
# mention every subcommand and every option that the command's --help lists;
# docs/cli.md (beside the page) must mention each of those options too, and
# every long option the man page names must be one the command has, so that
# the two documents and the command say the same things.
#   tests/cli/check_man_page.sh MAN_PAGE [MPGDMUX_TOOL]
set -euo pipefail
page=$1
tool=${2:-}
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
if [[ -n $warnings ]]; then
  echo "man -l $page warns:"; echo "$warnings"; exit 1
fi
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed $'s/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" <<<"$text" || { echo "section $section missing"; exit 1; }
done
[[ -z $tool ]] && exit 0
guide=$(dirname "$page")/cli.md
helps=""
for command in info demux stream index analyze; do
  grep -q "mpgdmux $command" <<<"$text" || { echo "command $command missing"; exit 1; }
  # Options are the words starting with - at the start of a --help line or after "usage:".
  for option in $("$tool" "$command" --help | grep -oE '(^ +|[[ |])-[-a-z]+' | grep -oE -- '-[-a-z]+' | sort -u); do
    grep -qF -- "$option" <<<"$text" || { echo "mpgdmux $command $option is not in the man page: describe it in docs/mpgdmux.1 and docs/cli.md"; exit 1; }
    grep -qF -- "\`$option" "$guide" || { echo "mpgdmux $command $option is not in $guide: describe it there as in the man page"; exit 1; }
  done
  helps+=$("$tool" "$command" --help)$'\n'
done
for option in $(grep -oE -- '(^|[ (])--[a-z][-a-z]*' <<<"$text" | grep -oE -- '--[-a-z]+' | sort -u); do
  [[ $option == --help || $option == --version || $option == *- ]] && continue  # "the --dvd- settings"
  grep -qE -- "(^|[^-a-z])$option([^-a-z]|\$)" <<<"$helps" || { echo "the man page names $option, which no subcommand's --help lists"; exit 1; }
done
"$tool" --version | grep -qE '^mpgdmux [0-9]+\.[0-9]+\.[0-9]+$' || { echo "--version"; exit 1; }
grep -qF "$("$tool" --version)" "$page" || { echo "the man page's version is not the command's"; exit 1; }
echo "man page check passed"
