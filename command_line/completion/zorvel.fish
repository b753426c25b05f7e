# fish completion for zorvel: the identifier comes from `zorvel --list`.

# The identifiers with the names the desktop shows, one "id<TAB>name" a line.
function __zorvel_sources
    zorvel --list 2>/dev/null | string sub --start 3 | string replace -r '^([^\t]*)\t([^\t]*).*$' '$1\t$2'
end

# Only the first argument that is not an option names a source.
function __zorvel_wants_source
    set -l tokens (commandline -opc)
    for token in $tokens[2..-1]
        string match -q -- '--*' $token; or return 1
    end
    return 0
end

complete -c zorvel -f
complete -c zorvel -n __zorvel_wants_source -a '(__zorvel_sources)'
complete -c zorvel -l list -d 'List the enabled input sources'
complete -c zorvel -l all -d 'With --list, the installed ones too'
complete -c zorvel -l no-tsm -d 'Switch without asking the focused application first'
complete -c zorvel -l version -d 'Print the version'
complete -c zorvel -s h -l help -d 'Print the usage'
