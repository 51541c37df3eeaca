#!/bin/bash
# mdsum's bash completion under bash-completion: after "--" it offers each
# long option that --help lists, once; after -a, the algorithms, also after
# a comma.
#   completion.sh MDSUM COMPLETION_FILE
set -u
mdsum=$1 completion=$2
library=/usr/share/bash-completion/bash_completion
if [ ! -r "$library" ]; then
    [ -z "${CI:-}" ] || { echo "no $library (package bash-completion)" >&2; exit 1; }
    echo "SKIPPED: no $library (package bash-completion)"
    exit 0
fi
# shellcheck source=/dev/null
source "$library"
# shellcheck source=../tools/mdsum.bash-completion
source "$completion"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# offered WORD...: what the completion offers for the command line WORD...,
# the last word being completed, one a line.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _mdsum "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}"
}

options=$(offered "$mdsum" --)
twice=$(sort <<<"$options" | uniq -d)
[ -z "$twice" ] || fail "offered more than once: $twice"
listed=$("$mdsum" --help | sed -n 's/^ *\(-[a-zA-Z], \)\{0,1\}\(--[a-z0-9-]*=\{0,1\}\).*/\2/p' | sort -u)
[ "$(sort -u <<<"$options")" = "$listed" ] || fail "offered$(printf ' %s' $options), not$(printf ' %s' $listed)"
[ "$(offered "$mdsum" -a md2,m | sort | tr '\n' ' ')" = "md2,md2 md2,md4 md2,md5 " ] ||
    fail "after -a md2,m: $(offered "$mdsum" -a md2,m | tr '\n' ' ')"
[ "$failures" -eq 0 ] || exit 1
echo "completion: $(wc -l <<<"$listed") options, each once"
