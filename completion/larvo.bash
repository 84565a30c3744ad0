# bash completion for larvo                                         -*- shell-script -*-
#
# Completes the option letters after "-", the long options after "--" (and the code pages of
# --codepage=), files for the archive name and for the files to add (also after "@" and
# directories after -p and -r), files for every archive of --test, and the members of the archive
# after its name when unpacking or deleting, read from "larvo -q -l -- ARCHIVE".

# The words of the line up to the cursor, with the pieces that bash split off at ":" or "=" glued
# back (a -t TIME such as 10:30:00, a member such as c:\setup.exe). Sets _larvo_words,
# _larvo_cword and _larvo_glued (non-empty when the current word was glued together).
_larvo_reassemble() {
    _larvo_words=()
    _larvo_cword=$COMP_CWORD
    _larvo_glued=
    if [[ -z ${COMP_LINE-} ]]; then
        _larvo_words=("${COMP_WORDS[@]}")
        return
    fi
    local line=$COMP_LINE position=0 i j=-1 word spaced
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        word=${COMP_WORDS[i]}
        spaced=0
        while [[ ${line:position:1} == [[:space:]] ]]; do
            ((position++))
            spaced=1
        done
        if ((j >= 0 && !spaced)); then
            ((i == COMP_CWORD)) && _larvo_glued=1
            _larvo_words[j]+=$word
        else
            ((i == COMP_CWORD)) && _larvo_glued=
            _larvo_words[++j]=$word
        fi
        ((i == COMP_CWORD)) && _larvo_cword=$j
        ((position += ${#word}))
    done
}

# The word without shell quoting: backslash escapes and quote marks removed.
_larvo_dequote() {
    local text=$1 result='' quote='' c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [[ -n $quote ]]; then
            if [[ $c == "$quote" ]]; then
                quote=
            elif [[ $quote == '"' && $c == \\ ]]; then
                ((i++))
                result+=${text:i:1}
            else
                result+=$c
            fi
        elif [[ $c == \\ ]]; then
            ((i++))
            result+=${text:i:1}
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
        else
            result+=$c
        fi
    done
    printf '%s' "$result"
}

# An option is what larvo reads as one: "-..." or "/..." without a second "/" that names no file.
_larvo_is_option() {
    [[ $1 == -* ]] && return 0
    [[ $1 == /* && ${1:1} != */* && ! -e $1 ]]
}

# Adds PREFIX + each file (or directory, KIND -d) starting with TEXT to COMPREPLY, quoted for the
# shell; a directory gets a "/" and no space after it, so that its contents come next.
_larvo_add_paths() {
    local prefix=$1 kind=$2 text=$3 path quoted
    while IFS= read -r path; do
        [[ -d $path && $path != */ ]] && path+=/
        printf -v quoted '%q' "$prefix$path"
        COMPREPLY+=("$quoted")
        [[ $path == */ ]] && compopt -o nospace 2>/dev/null
    done < <(compgen "$kind" -- "$text")
}

# The member names of an archive, one a line: the listing's lines between its two dashed lines,
# from column 23 on. Further arguments (-i and --codepage options) go before -l.
_larvo_members() {
    local larvo=$1 archive=$2 line inside=0
    shift 2
    # shellcheck disable=SC2088 # a "~/" typed in the word is literal here: expand it.
    [[ $archive == "~/"* ]] && archive=$HOME/${archive:2}
    while IFS= read -r line; do
        if [[ $line == ----------* ]]; then
            ((inside)) && break
            inside=1
        elif ((inside)); then
            printf '%s\n' "${line:22}"
        fi
    done < <("$larvo" -q "$@" -l -- "$archive" </dev/null 2>/dev/null)
}

_larvo() {
    COMPREPLY=()
    local _larvo_words _larvo_cword _larvo_glued
    _larvo_reassemble
    local cur=${_larvo_words[_larvo_cword]}
    local text
    text=$(_larvo_dequote "$cur")
    local larvo=${_larvo_words[0]}
    local action=extract archive='' have_archive=0 stamp_seen=0 time_next=0 options_ended=0 i word
    local -a list_options=()

    for ((i = 1; i < _larvo_cword; i++)); do
        word=${_larvo_words[i]}
        if ((time_next)); then
            time_next=0
            continue
        fi
        if ((!options_ended)) && [[ $word == -- ]]; then
            options_ended=1 # the next word is the archive, whatever it looks like
            continue
        fi
        if ((!options_ended)) && [[ $word == --* ]]; then
            case $word in
            --test) action="test" ;;
            --codepage=*) list_options+=("$(_larvo_dequote "$word")") ;;
            esac
            continue
        fi
        if ((!options_ended)) && _larvo_is_option "$word"; then
            case ${word:1:1} in
            [aA]) action=add ;;
            [dD]) action=delete ;;
            [lL]) action=list ;;
            [iI]) list_options+=("-$(_larvo_dequote "${word:1}")") ;;
            [tT])
                # Only the first -t takes the next word as its TIME.
                if ((!stamp_seen)); then
                    stamp_seen=1
                    time_next=1
                fi
                ;;
            esac
            continue
        fi
        archive=$(_larvo_dequote "$word")
        have_archive=1
        break
    done

    if ((time_next)); then
        return 0 # the TIME of -t
    fi

    if ((!have_archive)); then
        if ((options_ended)); then
            _larvo_add_paths "" -f "$text"
        elif [[ $text == --codepage=* ]]; then
            local page
            for page in 437 737 775 850 852 855 857 858 860 861 862 863 864 865 866 869; do
                [[ --codepage=$page == "$text"* ]] && COMPREPLY+=("--codepage=$page")
            done
        elif [[ $text == --overwrite=* ]]; then
            local answer
            for answer in ask always never; do
                [[ --overwrite=$answer == "$text"* ]] && COMPREPLY+=("--overwrite=$answer")
            done
        elif [[ $text == --* ]]; then
            local option
            for option in --help --version --verbose --test --stdout --threads= --codepage= \
                --recursive --overwrite= --replace --; do
                [[ $option == "$text"* ]] && COMPREPLY+=("$option")
            done
            # A value follows "=" directly.
            [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        elif [[ $text == [-/][pPrR]?* ]]; then
            _larvo_add_paths "${text:0:2}" -d "${text:2}"
        elif [[ $text == -* ]]; then
            local option
            for option in '-?' -a -c -d -i -k -l -m -p -q -r -t; do
                [[ $option == "$text"* ]] && COMPREPLY+=("$option")
            done
        else
            _larvo_add_paths "" -f "$text"
        fi
    else
        case $action in
        add)
            if [[ $text == @* ]]; then
                _larvo_add_paths @ -f "${text:1}"
            else
                _larvo_add_paths "" -f "$text"
            fi
            ;;
        test) # every further word is an archive too
            _larvo_add_paths "" -f "$text"
            ;;
        extract | delete)
            local name quoted
            while IFS= read -r name; do
                if [[ ${name,,} == "${text,,}"* ]]; then
                    printf -v quoted '%q' "$name"
                    COMPREPLY+=("$quoted")
                fi
            done < <(_larvo_members "$larvo" "$archive" "${list_options[@]}")
            ;;
        esac
    fi

    # Bash replaces only its own current word, which starts behind the last ":" or "=" of the
    # glued word.
    if [[ -n $_larvo_glued ]]; then
        local reply split_off=${cur%"${cur##*[:=]}"}
        for i in "${!COMPREPLY[@]}"; do
            reply=${COMPREPLY[i]}
            [[ $reply == "$split_off"* ]] && COMPREPLY[i]=${reply:${#split_off}}
        done
    fi
    return 0
}

complete -F _larvo larvo
