# bash completion for zorvel: the identifier comes from `zorvel --list`.

_zorvel() {
    # The words as typed, up to the cursor: bash splits "xkb:us::eng" at its
    # colons in COMP_WORDS, and an identifier is one word.
    local line=${COMP_LINE:0:COMP_POINT}
    local cur=${line##*[[:space:]]}
    local -a words
    read -ra words <<<"${line%"$cur"}"

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--list --all --no-tsm --version --help' -- "$cur")
        return
    fi
    # Only the first argument that is not an option names a source.
    local word
    for word in "${words[@]:1}"; do
        [[ $word == --* ]] || return
    done

    local id
    COMPREPLY=()
    while IFS=$'\t' read -r id _; do
        id=${id:2}
        [[ $id == "$cur"* ]] || continue
        # bash replaces only the part of the word after its last break.
        if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
            id=${id#"${cur%:*}":}
        fi
        COMPREPLY+=("$id")
    done < <(zorvel --list 2>/dev/null)
}
complete -F _zorvel zorvel
