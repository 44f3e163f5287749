#!/bin/sh
# Writes the calibration tool's man page from its own help, so that no option or limit is
# written twice: help2man turns the tool's --help into the page, and each command's help
# (help <command>) becomes a subsection of COMMANDS.
# Usage: make-man.sh TOOL STATIC.h2m OUTPUT.1   (needs help2man)
set -eu
tool=$1 static=$2 output=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A command's help in roff: the usage and the description filled, each option a tagged
# paragraph, the example kept on its line.
to_roff() {
    awk '
    function esc(s) {
        gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s)
        if (s ~ /^[.\047]/) s = "\\&" s
        return s
    }
    # Words of a usage token stay together: "[--dot_radius <r>]".
    function glue(s) { gsub(/ </, "\\ <", s); return s }
    function flush() {
        if (tag != "") { print ".TP"; print tag; print esc(text) }
        else if (text != "") print esc(text)
        tag = ""; text = ""
    }
    BEGIN { part = "usage" }
    /^$/ { flush(); if (part == "usage") part = "text"; next }
    part == "usage" { sub(/^Usage: /, ""); sub(/^ +/, ""); usage = usage (usage == "" ? "" : " ") $0; next }
    /^Exit codes:$/ { part = "skip"; next }
    /^Example:$/ { flush(); part = "example"; print ".PP"; print "Example:"; print ".RS"; print ".nf"; next }
    part == "example" { sub(/^ +/, ""); print esc($0); print ".fi"; print ".RE"; part = "skip"; next }
    part == "skip" { next }
    /:$/ && !/^ / { flush(); print ".PP"; print "\\fB" esc($0) "\\fR"; next }
    /^  -/ {
        flush()
        line = substr($0, 3)
        split_at = match(line, /  +/)
        if (split_at == 0) { name = line; rest = "" } else { name = substr(line, 1, split_at - 1); rest = substr(line, split_at); sub(/^ +/, "", rest) }
        n = index(name, " ")
        tag = n ? "\\fB" esc(substr(name, 1, n - 1)) "\\fR \\fI" esc(substr(name, n + 1)) "\\fR" : "\\fB" esc(name) "\\fR"
        text = rest
        next
    }
    /^  / { sub(/^ +/, ""); text = text " " $0; next }
    {
        if (usage != "") {
            # Left-aligned and unhyphenated: option names stay whole.
            print ".PP"; print ".nh"; print ".ad l"; print "\\fB" glue(esc(usage)) "\\fR"; print ".ad"; print ".hy"
            usage = ""
        }
        if (text == "") print ".PP"
        text = text (text == "" ? "" : " ") $0
    }
    END { flush() }
    '
}

{
    echo "[COMMANDS]"
    "$tool" __complete | while read -r word kind; do
        [ "$kind" = command ] && [ "$word" != help ] || continue
        echo ".SS $word"
        "$tool" help "$word" | to_roff
    done
    cat "$static"
} > "$work/include.h2m"

version=$("$tool" --version | sed 's/^[^ ]* //')
name=$(basename "$tool")
help2man --no-info --no-discard-stderr --section=1 \
    --name="find a display's distortion in a photo of a dot grid and write its warp mesh" \
    --version-string="$name $version" --include="$work/include.h2m" --output="$output" "$tool"
