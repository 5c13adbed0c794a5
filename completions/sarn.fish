# fish completion for sarn
#
# Installed as share/fish/vendor_completions.d/sarn.fish. What it offers:
#   - while options are read (up to the first argument that does not begin
#     with "-", or "--"): the options with a short description;
#   - after -t and -o: the letters of the set being typed that it does not yet
#     hold, each with its meaning (the letters are a set);
#   - after -c: command names, nothing else;
#   - after -n -N -x -X -y -Y: nothing (a pattern is free text);
#   - filespecs: files and directories.
# An option takes the whole next argument as its value, as in sarn itself.
# Tested by tests/completions/completions_test.sh.

# True while sarn would still read options at the cursor.
function __sarn_reading_options
    set -l words (commandline -opc)
    set -e words[1]
    set -l value 0
    for w in $words
        if test $value -eq 1
            set value 0
            continue
        end
        if not string match -q -- '-*' $w; or string match -q -- '--*' $w
            return 1
        end
        if string match -q -r -- '^-[nNxXyYtoc]' $w
            set value 1
        end
    end
    return 0
end

# The set being typed extended by each letter it lacks, "word<TAB>meaning".
function __sarn_letters
    set -l cur (commandline -ct)
    test -n "$cur"; and printf '%s\t%s\n' $cur 'the set as typed'
    for entry in $argv
        set -l letter (string split -m1 ' ' -- $entry)[1]
        set -l text (string split -m1 ' ' -- $entry)[2]
        if not string match -q -- "*$letter*" $cur
            printf '%s\t%s\n' "$cur$letter" $text
        end
    end
end

function __sarn_types
    __sarn_letters 'f regular files' 'd directories' 'c character devices' \
        'b block devices' 'F FIFOs' 's sockets' 'o other kinds'
end

function __sarn_outputs
    __sarn_letters 'p the directory part' 'n the name without its extension' \
        'f the name without its extension' 'e the extension' 'x the extension' \
        'l lower case' 'u upper case (l wins)' '/ forward slashes' \
        '\\ backward slashes (/ wins)' 'v Tessel link lines' \
        'V Tessel link lines of the open form'
end

complete -c sarn -e
set -l opts -n __sarn_reading_options
complete -c sarn $opts -s n -x -d 'list entries whose names match an extended regular expression'
complete -c sarn $opts -s N -x -d 'list entries whose names match a glob'
complete -c sarn $opts -s x -x -d 'exclude files whose names match an extended regular expression'
complete -c sarn $opts -s X -x -d 'exclude files whose names match a glob'
complete -c sarn $opts -s y -x -d 'exclude directories whose names match an ere; not descended'
complete -c sarn $opts -s Y -x -d 'exclude directories whose names match a glob; not descended'
complete -c sarn $opts -s r -d 'descend into directories'
complete -c sarn $opts -s j -d 'case-insensitive name matching'
complete -c sarn $opts -s J -d 'case-sensitive name matching'
complete -c sarn $opts -s t -x -a '(__sarn_types)' -d 'kinds of entry to list (default fdbcFlo)'
complete -c sarn $opts -s s -d 'sort the matches'
complete -c sarn $opts -s o -x -a '(__sarn_outputs)' -d 'output format letters (default dpne)'
complete -c sarn $opts -s c -x -a '(__fish_complete_command)' -d 'run a command for each match (# is the quoted path)'
complete -c sarn $opts -s q -d 'hide messages about entries that could not be examined'
complete -c sarn $opts -a -- -d 'end of options'
