# bash completion for flatspin, flatspin-record and flatspin-convert -*- shell-script -*-

_flatspin_models() {
    local dir
    dir=$(dirname "$(command -v "$1" 2>/dev/null || echo /usr/bin/x)")/../share/flatspin/models
    [ -d "$dir" ] && (cd "$dir" && for f in *.bin; do [ -e "$f" ] && echo "${f%.bin}"; done)
}

_flatspin() {
    local cur prev words cword
    _init_completion -s || return
    local opts
    case $1 in
    flatspin-record)
        case $prev in
        -o | --trace) _filedir; return ;;
        --png | --raw) _filedir -d; return ;;
        --frames | --time | --scale | --delay | --fit | --max-faces) return ;;
        --up) COMPREPLY=($(compgen -W "x y z -x -y -z" -- "$cur")); return ;;
        esac
        opts="-h --help -V --version -o --frames --time --delay --png --raw --trace --scale
              --fit --max-faces --up --keep-winding --models"
        ;;
    flatspin-convert)
        case $prev in
        --fit | --max-faces) return ;;
        --up) COMPREPLY=($(compgen -W "x y z -x -y -z" -- "$cur")); return ;;
        --info) _filedir; return ;;
        esac
        opts="-h --help -V --version --fit --max-faces --up --keep-winding -q --quiet --info"
        ;;
    *)
        case $prev in
        --format) COMPREPLY=($(compgen -W "kitty sixel symbols 256" -- "$cur")); return ;;
        --fit | --max-faces) return ;;
        --up) COMPREPLY=($(compgen -W "x y z -x -y -z" -- "$cur")); return ;;
        esac
        opts="-h --help -V --version --window --terminal --format --fit --max-faces --up
              --keep-winding --models"
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    _filedir
    [ "$1" = flatspin-convert ] || COMPREPLY+=($(compgen -W "$(_flatspin_models "$1")" -- "$cur"))
}
complete -F _flatspin flatspin flatspin-record flatspin-convert
