# bash completion for pipeline-host: its options, a file name after --trace,
# and for a STAGE the names of the five functions, each only while it is not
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

_pipeline_host() {
    local cur=$2 prev=$3 i after_dashes="" quoted="" name
    COMPREPLY=()
    # "--trace FILE", or "--trace=FILE", which bash splits at the "=".
    if [[ $prev == --trace || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --trace) ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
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
