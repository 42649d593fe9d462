# bash completion for lodestar-cli                         -*- shell-script -*-
#
# Completes the commands, the actions of "locate", the options of each
# command and the fixed option values. Options of the program itself (-c, -b)
# go before the command, as the program requires.

_lodestar_cli()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # Without the bash-completion package: no --option=value splitting.
        COMPREPLY=()
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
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
        -o | --output)
            mapfile -t COMPREPLY < <(compgen -W 'table csv json' -- "$cur")
            return
            ;;
        -a | --account | -f | --from | -t | --to | -d | --destination)
            return
            ;;
    esac
    [[ $split == true ]] && return

    # The command and the locate action typed so far; options that take a
    # value are skipped with their value.
    local command='' action='' word i
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
            -c | --config | -b | --broker | -a | --account | -f | --from | -t | --to | \
                -o | --output | -d | --destination)
                ((i++))
                ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=$word
                elif [[ $command == locate && -z $action ]]; then
                    action=$word
                fi
                ;;
        esac
    done

    local candidates
    case $command in
        '')
            if [[ $cur == -* ]]; then
                candidates='-h --help -V --version -c --config -b --broker'
            else
                candidates='status positions orders accounts probe-history order-history lookup locate'
            fi
            ;;
        order-history)
            candidates='-h --help -a --account -f --from -t --to -o --output'
            ;;
        locate)
            if [[ -z $action && $cur != -* ]]; then
                candidates='destinations list request accept decline'
            elif [[ $action == request ]]; then
                candidates='-h --help -d --destination'
            else
                candidates='-h --help'
            fi
            ;;
        *)
            candidates='-h --help'
            ;;
    esac
    # Options only when asked for with a leading "-"; positionals (symbols,
    # quantities, locate ids) have nothing to complete.
    if [[ $cur == -* || $candidates != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")
    fi
} &&
    complete -F _lodestar_cli lodestar-cli

# ex: filetype=sh
