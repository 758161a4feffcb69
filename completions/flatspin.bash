# bash completion for flatspin, flatspin-record and flatspin-convert -*- shell-script -*-
#
# The bash-completion package (which the Debian package recommends) loads this file when one
# of the three names is first completed. Without that package nothing loads it: source it from
# ~/.bashrc (". /usr/share/bash-completion/completions/flatspin") and it works on its own,
# with bash's own completion of file names.

_flatspin_models() {
    local dir
    dir=$(dirname "$(command -v "$1" 2>/dev/null || echo /usr/bin/x)")/../share/flatspin/models
    [ -d "$dir" ] && (cd "$dir" && for f in *.bin; do [ -e "$f" ] && echo "${f%.bin}"; done)
}

# File names (-d: folders only), by bash-completion's _filedir when it is there.
_flatspin_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    local IFS=$'\n'
    if [ "$1" = -d ]; then
        COMPREPLY+=($(compgen -d -- "$cur"))
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
    compopt -o filenames 2>/dev/null
}

_flatspin() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # bash alone: --opt=value comes as "--opt" "=" "value".
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        if [ "$cur" = = ]; then
            cur=
        elif [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]}
        fi
    fi
    local opts axes="x y z -x -y -z"
    case $1 in
    flatspin-record)
        case $prev in
        -o) _flatspin_files '@(gif|GIF)'; return ;;
        --trace) _flatspin_files; return ;;
        --thumbnail) _flatspin_files '@(png|PNG)'; return ;;
        --png | --raw | --out-dir) _flatspin_files -d; return ;;
        --frames | --time | --scale | --delay | --fit | --max-faces | --size | -j | --jobs) return ;;
        --make)
            # A comma-separated list: the kind being typed after the last comma.
            local done=${cur%"${cur##*,}"}
            COMPREPLY=($(compgen -P "$done" -W "gif png thumbnail" -- "${cur##*,}"))
            return
            ;;
        --up) COMPREPLY=($(compgen -W "$axes" -- "$cur")); return ;;
        esac
        opts="-h --help -V --version -o --frames --time --delay --png --raw --trace --scale
              --thumbnail --size --fit --max-faces --up --keep-winding --models
              --out-dir --make -j --jobs -q --quiet"
        ;;
    flatspin-convert)
        case $prev in
        --fit | --max-faces) return ;;
        --up) COMPREPLY=($(compgen -W "$axes" -- "$cur")); return ;;
        --info) _flatspin_files; return ;;
        esac
        opts="-h --help -V --version --fit --max-faces --up --keep-winding -q --quiet --info"
        ;;
    *)
        case $prev in
        -f | --format) COMPREPLY=($(compgen -W "kitty sixel symbols 256" -- "$cur")); return ;;
        --fit | --max-faces) return ;;
        --up) COMPREPLY=($(compgen -W "$axes" -- "$cur")); return ;;
        esac
        opts="-h --help -V --version --window --terminal -f --format -v --verbose --fit --max-faces --up
              --keep-winding --models"
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    _flatspin_files
    [ "$1" = flatspin-convert ] || COMPREPLY+=($(compgen -W "$(_flatspin_models "$1")" -- "$cur"))
}
complete -F _flatspin flatspin flatspin-record flatspin-convert
