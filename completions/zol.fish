# fish completion for zol(1)
#
# Completes from fixed lists only: it never runs zol, so it reads neither the configuration
# file nor the API key and sends nothing over the network. Transcript identifiers, queries and
# URLs are left to the user.

# Succeeds when the command line holds exactly the given words before the one being completed,
# each "*" matching any word.
function __zol_at
    set -l words (commandline -opc)
    test (count $words) -eq (math (count $argv) + 1); or return 1
    for i in (seq (count $argv))
        set -l j (math $i + 1)
        test "$argv[$i]" = '*'; or test "$argv[$i]" = "$words[$j]"; or return 1
    end
end

# Succeeds when the command is $argv[1] (two words for "summary set") and zol would still read
# the word being completed as an option: options come first, and "--" or any other word ends
# them. For "summary set" they start after the transcript identifier.
function __zol_options_open
    set -l words (commandline -opc)
    set -l first 3
    switch "$argv[1]"
        case 'summary set'
            test "$words[2]" = summary -a "$words[3]" = set; or return 1
            set first 5
        case '*'
            test "$words[2]" = "$argv[1]"; or return 1
    end
    test (count $words) -ge (math $first - 1); or return 1
    set -l skip 0
    for word in $words[$first..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $word
            case -- --
                return 1
            case --limit -limit --lang -lang --file -file
                set skip 1
            case '-?*'
            case '*'
                return 1
        end
    end
end

complete -c zol -f

complete -c zol -n '__zol_at' -a version -d 'Print the version'
complete -c zol -n '__zol_at' -a auth -d 'Store the API key'
complete -c zol -n '__zol_at' -a quota -d 'Show the transcript allowance'
complete -c zol -n '__zol_at' -a list -d 'List transcripts'
complete -c zol -n '__zol_at' -a search -d 'Search transcripts'
complete -c zol -n '__zol_at' -a get -d 'Fetch a transcript'
complete -c zol -n '__zol_at' -a status -d "Show a transcript's processing state"
complete -c zol -n '__zol_at' -a submit -d 'Start a transcription'
complete -c zol -n '__zol_at' -a summary -d "Read or replace a transcript's summary"

complete -c zol -n '__zol_at auth' -a set -d 'Store the API key'
complete -c zol -n '__zol_at summary' -a get -d "Show a transcript's summary"
complete -c zol -n '__zol_at summary' -a set -d "Replace a transcript's summary"

complete -c zol -n '__zol_options_open list' -l limit -x -d 'Maximum results'
complete -c zol -n '__zol_options_open search' -l limit -x -d 'Maximum results'
complete -c zol -n '__zol_options_open submit' -l lang -x -a auto -d 'Caption language'
complete -c zol -n "__zol_options_open 'summary set'" -l file -r -F -d 'Summary file, or - for stdin'
