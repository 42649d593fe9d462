# bash completion for lodestar-tui                         -*- shell-script -*-
#
# Completes the options and the fixed values of --broker; a configuration
# file for --config. Symbols for --watch have nothing to complete.

_lodestar_tui()
{
    # words and cword: set by _init_completion, kept local here.
    # shellcheck disable=SC2034
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # Without the bash-completion package: no --option=value splitting.
        COMPREPLY=()
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    case $prev in
        -c | --config)
            if declare -F _filedir >/dev/null; then
                _filedir toml
            else
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        -b | --broker)
            mapfile -t COMPREPLY < <(compgen -W 'dxtrade ibkr' -- "$cur")
            return
            ;;
        -w | --watch)
            return
            ;;
    esac
    [[ $split == true ]] && return

    # The program takes no positional arguments: only options are offered.
    mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version -c --config -b --broker
        -w --watch' -- "$cur")
} &&
    complete -F _lodestar_tui lodestar-tui

# ex: filetype=sh
