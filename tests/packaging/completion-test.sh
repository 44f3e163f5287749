#!/bin/bash
# The bash completion of MorvexCLi.exe, run as bash runs it on a TAB: commands, options, the
# options not given yet, file names for file values, nothing for numbers; and for every
# command the options offered are those its help lists.
# Usage: completion-test.sh TOOL COMPLETION_SCRIPT   (exit 77: bash-completion not installed)
set -u
tool=$1 script=$2
common=/usr/share/bash-completion/bash_completion
[ -r "$common" ] || { echo "bash-completion is not installed: skipped"; exit 77; }
# shellcheck disable=SC1090
source "$common"
# shellcheck disable=SC1090
source "$script"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch "photo one.bmp" pattern.bmp notes.txt
failures=0

# The words offered for the line (the cursor at its end), sorted, one line. Words split on
# spaces and around "=", as readline splits them.
complete_line() {
    local line="$1 " words=() word
    line=${line% }
    read -ra words <<<"$line"
    [[ $1 == *" " ]] && words+=("")
    COMP_WORDS=()
    for word in "${words[@]}"; do
        if [[ $word == --*=* ]]; then
            COMP_WORDS+=("${word%%=*}" "=" "${word#*=}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    COMP_WORDS[0]=$tool
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$tool ${1#* }"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _morvexcli MorvexCLi.exe "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' -
}

expect() {
    local line=$1 expected=$2 got
    got=$(complete_line "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line<TAB>' offered '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

# Has every word of `wanted` and none of `unwanted`.
expect_some() {
    local line=$1 wanted=$2 unwanted=$3 got word
    got=" $(complete_line "$line") "
    for word in $wanted; do
        [[ $got == *" $word "* ]] || { echo "FAIL: '$line<TAB>' lacks $word: '$got'"; failures=$((failures + 1)); }
    done
    for word in $unwanted; do
        [[ $got != *" $word "* ]] || { echo "FAIL: '$line<TAB>' offers $word: '$got'"; failures=$((failures + 1)); }
    done
}

expect "MorvexCLi.exe " "apply batch camera detect diff export generate help inspect pattern simulate verify"
expect "MorvexCLi.exe si" "simulate"
expect "MorvexCLi.exe -" "--help --version"
expect "MorvexCLi.exe help " "apply batch camera detect diff export generate inspect pattern simulate verify"
expect "MorvexCLi.exe help generate " ""
expect "MorvexCLi.exe generate --dis" "--dis_pic"
expect "MorvexCLi.exe detect --pic " "notes.txt pattern.bmp photo one.bmp"
expect "MorvexCLi.exe detect --pic pa" "pattern.bmp"
expect "MorvexCLi.exe detect --pic=ph" "photo one.bmp"
expect "MorvexCLi.exe generate -w " ""
expect "MorvexCLi.exe generate --ncol=" ""
expect "MorvexCLi.exe bogus -" ""
expect_some "MorvexCLi.exe generate -w640 --ncol 11 --nrow=9 -" "-h --srcblk_w --dis_pic --reverse --help" "-w --ncol --nrow"
expect_some "MorvexCLi.exe simulate --out_pic photo.bmp --" "--lens --csv --std_pic" "--out_pic -w"

# Each command's options, as its help lists them in its rows.
for command in $("$tool" __complete | awk '$2 == "command" && $1 != "help" { print $1 }'); do
    listed=$("$tool" help "$command" | sed -n 's/^  \(-[-a-z_A-Z0-9]*\).*/\1/p' | sort | paste -sd' ' -)
    expect "MorvexCLi.exe $command -" "$listed"
    [[ -n $listed ]] || { echo "FAIL: no option rows in help $command"; failures=$((failures + 1)); }
done

[[ $failures -eq 0 ]] && echo "all completions as expected"
exit $((failures > 0))
