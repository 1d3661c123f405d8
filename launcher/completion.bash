# bash completion for pipeline-host: its options, a file name after --trace
# and after a redirection (`< FILE`, `> FILE`, `2>> FILE`), and for a STAGE the names of the five functions, each only while it is not
# named yet. 'contains ' and 'lacks ' take a pattern after one space, which
# belongs to the same argument: they are offered with that space escaped
# and the cursor left after it, for the pattern to follow. Inside a word
# begun with a quote they are offered as they are; bash then closes the
# quote, which gives the empty pattern.

_pipeline_host_stages=('contains ' 'word-count' 'lacks ' 'compress' 'decompress')
_pipeline_host_options=(--report --trace --dialogue --progress --help --version --)

# Whether the function of stage name $1 (a whole name, or 'contains ' or
# 'lacks ' as offered) already stands as an earlier argument: one function
# stands only once in a pipeline.
_pipeline_host_used() {
    local name=${1% } word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        # Unquoted as far as a stage's name needs; nothing typed is run.
        word=${COMP_WORDS[i]#[\'\"]}
        word=${word//\\ / }
        [[ $word == "$name" || $word == "$name "* ]] && return 0
    done
    return 1
}

# Offers the file names that begin with $1.
_pipeline_host_files() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

# Whether the word is one of the shell's own rather than pipeline-host's,
# such as the file of a redirection, and COMPREPLY holds what to offer.
# bash-completion's helper tells where it is loaded (it joins "2>" and
# ">>" and knows "<FILE" in one word); without it, bash parts words at "<"
# and ">", so the operator stands as the word before.
_pipeline_host_shell_word() {
    local cur prev words cword
    if declare -F _comp_initialize >/dev/null; then
        ! _comp_initialize
        return
    elif declare -F _init_completion >/dev/null; then
        ! _init_completion
        return
    fi
    case $2 in
    '<' | '>' | '>>' | '<>' | '>|' | '&>' | '&>>' | '>&')
        _pipeline_host_files "$1"
        return 0
        ;;
    esac
    return 1
}

_pipeline_host() {
    local cur=$2 prev=$3 i after_dashes="" quoted="" name
    COMPREPLY=()
    _pipeline_host_shell_word "$cur" "$prev" && return 0
    # "--trace FILE", or "--trace=FILE", which bash splits at the "=".
    if [[ $prev == --trace || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --trace) ]]; then
        _pipeline_host_files "$cur"
        return 0
    fi
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && after_dashes=yes
    done
    if [[ -z $after_dashes && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_pipeline_host_options[*]}" -- "$cur")
        return 0
    fi
    # Inside a word begun with a quote, the name goes in as it is; bash's
    # word ($2) starts after the quote.
    [[ ${COMP_WORDS[COMP_CWORD]} == [\'\"]* ]] && quoted=yes
    for name in "${_pipeline_host_stages[@]}"; do
        [[ $name == "$cur"* ]] || continue
        _pipeline_host_used "$name" && continue
        if [[ -n $quoted ]]; then
            COMPREPLY+=("$name")
        else
            COMPREPLY+=("${name/ /\\ }")
        fi
    done
    # A name that takes a pattern ends in a space that is the argument's own:
    # bash must not add one more after it.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *" " ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _pipeline_host pipeline-host
