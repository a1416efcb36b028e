# bash completion for zol(1)                                  -*- shell-script -*-
#
# Completes from fixed lists only: it never runs zol, so it reads neither the configuration
# file nor the API key and sends nothing over the network. Transcript identifiers, queries and
# URLs are left to the user.

# Succeeds when words[from] .. words[cword-1] are all options or option values, that is when
# zol would still read the word under the cursor as an option. zol stops reading options at
# the first other word, and after "--".
_zol_options_open()
{
    local i
    for ((i = $1; i < cword; i++)); do
        case ${words[i]} in
            --) return 1 ;;
            --limit | -limit | --lang | -lang | --file | -file) ((i++)) ;;
            -?*) ;;
            *) return 1 ;;
        esac
    done
    return 0
}

_zol()
{
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'version auth quota list search get status submit summary' \
            -- "$cur"))
        return
    fi

    # The option of the command at hand, and the word its options start at.
    local option="" first=2
    case ${words[1]} in
        auth)
            ((cword == 2)) && COMPREPLY=($(compgen -W 'set' -- "$cur"))
            return
            ;;
        list | search) option=--limit ;;
        submit) option=--lang ;;
        summary)
            if ((cword == 2)); then
                COMPREPLY=($(compgen -W 'get set' -- "$cur"))
                return
            fi
            # summary set <transcript-id> [--file path|-]: options follow the identifier.
            [[ ${words[2]} == set ]] || return
            option=--file first=4
            ;;
        *) return ;;
    esac
    ((cword >= first)) || return

    # The value of the command's option: a file name for --file, "auto" for --lang, nothing
    # for the number of --limit.
    if [[ $prev == "$option" || $prev == "${option#-}" ]] && _zol_options_open "$first"; then
        case $option in
            --file) _filedir ;;
            --lang) COMPREPLY=($(compgen -W auto -- "$cur")) ;;
        esac
        return
    fi
    $split && return

    if [[ -z $cur || $cur == -* ]] && _zol_options_open "$first"; then
        COMPREPLY=($(compgen -W "$option" -- "$cur"))
    fi
} &&
    complete -F _zol zol

# ex: filetype=sh
