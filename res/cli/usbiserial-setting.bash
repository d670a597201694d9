# bash completion for usbiserial-setting(1): commands, options, model names
# and the printer nodes present. Serial numbers are not completed: that
# would mean asking every printer at each Tab.
_usbiserial_setting() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--model=x" arrives as "--model" "=" "x".
    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
        cur=
    fi

    local command= word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
            list | enable | disable | watch) command=$word; break ;;
        esac
    done

    COMPREPLY=()
    case $prev in
        --model)
            mapfile -t COMPREPLY < <(compgen -W "qm-vt840 vt-kb7" -- "$cur")
            return
            ;;
        --record)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --stop-after) return ;;
        --node)
            local nodes=(/dev/usb/lp*)
            [[ -e ${nodes[0]} ]] || nodes=()
            mapfile -t COMPREPLY < <(compgen -W "${nodes[*]}" -- "$cur")
            return
            ;;
    esac
    case $command in
        "") mapfile -t COMPREPLY < <(compgen -W "list enable disable watch --help --version" -- "$cur") ;;
        list) mapfile -t COMPREPLY < <(compgen -W "--model --json --help" -- "$cur") ;;
        enable | disable)
            [[ $cur == -* ]] || return
            mapfile -t COMPREPLY < <(compgen -W "--node --all --model --dry-run --wait --json \
                --help" -- "$cur")
            ;;
        watch)
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "--record --stop-after --model --json \
                    --help" -- "$cur")
            elif [[ $prev == watch ]]; then
                mapfile -t COMPREPLY < <(compgen -W "enable disable" -- "$cur")
            fi
            ;;
    esac
}
complete -F _usbiserial_setting usbiserial-setting
