# Bash completion for MorvexCLi.exe. The commands and their options come from the tool itself
# (MorvexCLi.exe __complete [<command>]), so that they are never listed a second time.

_morvexcli_words()
{
    "$1" __complete ${2:+"$2"} 2>/dev/null
}

_morvexcli()
{
    local cur prev words cword split
    _init_completion -s || return

    local tool=${words[0]} command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        local list
        if [[ $cur == -* ]]; then
            list=$(_morvexcli_words "$tool" | awk '$2 == "flag" { print $1 }')
        else
            list=$(_morvexcli_words "$tool" | awk '$2 == "command" { print $1 }')
        fi
        COMPREPLY=($(compgen -W "$list" -- "$cur"))
        return
    fi
    if [[ $command == help ]]; then
        ((cword == i + 1)) &&
            COMPREPLY=($(compgen -W "$(_morvexcli_words "$tool" help | awk '{ print $1 }')" -- "$cur"))
        return
    fi

    local table
    table=$(_morvexcli_words "$tool" "$command") || return
    # The value of an option: a file name, or a number, which has nothing to complete.
    if [[ $prev == -* ]]; then
        case $(awk -v name="$prev" '$1 == name { print $2 }' <<<"$table") in
            file) _filedir; return ;;
            number) return ;;
        esac
    fi
    $split && return

    # The options not given yet: "--ncol 11", "--ncol=11", "-w 640" or "-w640".
    local given=" ${words[*]:1:cword-1} " option kind
    COMPREPLY=()
    while read -r option kind; do
        [[ $given == *" $option "* || $given == *" $option="* ]] && continue
        [[ $option == -? && $given == *" $option"* ]] && continue
        [[ $option == "$cur"* ]] || continue
        COMPREPLY+=("$option")
    done <<<"$table"
}
complete -F _morvexcli MorvexCLi.exe
