# Tab completion for ozfiles, oztokens, ozindex and ozwhere, in bash.
#
# One file serves all four programs, whichever of their names loaded it.
# It needs nothing of the bash-completion package: the words are taken
# from COMP_WORDS and COMP_LINE here and every list comes from compgen, so
# it behaves the same with the package loaded or without it.

# The kinds of definition that ozwhere --kind takes.
_ozkit_kinds='macro function prototype struct union enum class namespace typedef'
_ozkit_kinds+=' enumerator variable externvar member label define'

# Each program's options in _ozkit_pairs, as short:long pairs (either side
# may be empty); a long name that ends with "=" takes a value.
_ozkit_options() {
  local db='-f:--file= -S:--separator= -0:--null'
  local jobs='-j:--jobs='
  local walk='-i:--include= -x:--exclude= -l:--lang-option= -m:--lang-map='
  walk+=" -d:--default-lang= -p:--prune= $jobs"
  local info=':--help :--version'
  case $1 in
    ozfiles) _ozkit_pairs="$db -A:--anchored :--json $info" ;;
    ozwhere)
      _ozkit_pairs="$db -F:--fixed -e:--regexp= -i:--ignore-case -a:--all -t:--tokens -n:--lines"
      _ozkit_pairs+=" -d:--definitions"
      _ozkit_pairs+=" -r:--references :--kind= $jobs :--json $info"
      ;;
    oztokens) _ozkit_pairs="$walk $info" ;;
    ozindex) _ozkit_pairs="-o:--output= :--full -q:--quiet -v:--verbose $walk $info" ;;
    *) _ozkit_pairs= ;;
  esac
}

# The long name, "=" included, that the option word $1 stands for, into
# _ozkit_long: a short option, a long name, or an abbreviation that fits
# no other long name, as getopt_long reads them.  Empty when none fits.
_ozkit_long_of() {
  local word=$1 pair long found=
  _ozkit_long=
  for pair in $_ozkit_pairs; do
    long=${pair#*:}
    if [[ $word == "${pair%%:*}" || $word == "${long%=}" ]]; then
      _ozkit_long=$long
      return
    fi
  done
  [[ $word == --?* ]] || return
  for pair in $_ozkit_pairs; do
    long=${pair#*:}
    if [[ -n $long && ${long%=} == "$word"* ]]; then
      [[ -n $found ]] && return
      found=$long
    fi
  done
  _ozkit_long=$found
}

# Reads the short-option cluster $1 (such as -0S or -Sb) up to its first
# letter that takes a value.  Then _ozkit_long is that option's long name,
# _ozkit_head the cluster up to the letter and _ozkit_value what follows
# it; the status is 0 when nothing follows, so the next word is the value.
_ozkit_cluster() {
  local word=$1 i
  _ozkit_long='' _ozkit_head='' _ozkit_value=''
  for ((i = 1; i < ${#word}; i++)); do
    _ozkit_long_of "-${word:i:1}"
    if [[ $_ozkit_long == *= ]]; then
      _ozkit_head=${word:0:i+1}
      _ozkit_value=${word:i+1}
      [[ -z $_ozkit_value ]]
      return
    fi
  done
  _ozkit_long=
  return 1
}

# Offers what compgen ${@:2} finds, each written after the text $1 that
# stands before it in the same shell word.  Readline replaces only the part
# of the word after its last break ("=", ":"), so the part before, in
# _ozkit_kept, is taken off again.
_ozkit_offer() {
  local head=$1 found
  shift
  while IFS= read -r found; do
    found=$head$found
    [[ $found == "$_ozkit_kept"* ]] && COMPREPLY+=("${found#"$_ozkit_kept"}")
  done < <(compgen "$@")
}

# Files and directories whose names begin with $2, after the text $1.
_ozkit_files() {
  local value=$2
  # Matched as the shell will read the name: without backslashes, and
  # without an opening quote, after which readline's word begins.
  if [[ $value == [\'\"]* ]]; then
    _ozkit_kept=$1
    value=${value:1}
  fi
  _ozkit_offer "$1" -f -- "${value//\\/}"
  compopt -o filenames 2>/dev/null
}

# The values that begin with $3 of the option whose long name is $1,
# after the text $2.
_ozkit_values() {
  case $1 in
    --file= | --output= | --lang-map= | --prune=)
      _ozkit_files "$2" "$3"
      ;;
    --separator=)
      _ozkit_offer "$2" -W 'braces space newline' -- "$3"
      ;;
    --include= | --exclude= | --default-lang=)
      _ozkit_offer "$2" -W 'C C++ asm text' -- "$3"
      ;;
    --kind=)
      # A list: the kind after the last comma is the one completed.
      local listed=
      [[ $3 == *,* ]] && listed=${3%,*},
      _ozkit_offer "$2$listed" -W "$_ozkit_kinds" -- "${3##*,}"
      ;;
    --lang-option=)
      # Only the language: what follows the colon is the scanner's option.
      if [[ $3 != *:* ]]; then
        _ozkit_offer "$2" -W 'C: C++: asm: text:' -- "$3"
        compopt -o nospace 2>/dev/null
      fi
      ;;
  esac
  # --jobs takes a number: there is nothing to offer.
  return 0
}

_ozkit() {
  local program=${1:-${COMP_WORDS[0]}}
  program=${program##*/}
  local _ozkit_pairs _ozkit_long _ozkit_head _ozkit_value _ozkit_kept
  _ozkit_options "$program"
  COMPREPLY=()

  # The shell words up to the cursor.  Bash splits a word at "=" and ":"
  # too, and so does readline; where no blank stands between such parts in
  # the line, they are joined into one word again.
  local line=${COMP_LINE:0:COMP_POINT} trimmed part='' last i
  local -a words=()
  for ((i = 0; i <= COMP_CWORD; i++)); do
    last=$part
    trimmed=${line#"${line%%[![:blank:]]*}"}
    if ((i == COMP_CWORD)); then
      part=$trimmed
    else
      part=${COMP_WORDS[i]}
    fi
    if ((i > 0 && ${#trimmed} == ${#line})) &&
      [[ -z ${part//[=:]/} || -z ${last//[=:]/} ]]; then
      words[${#words[@]} - 1]+=$part
    else
      words+=("$part")
    fi
    line=${trimmed#"$part"}
  done
  local cur=${words[${#words[@]} - 1]} prev=
  ((${#words[@]} > 1)) && prev=${words[${#words[@]} - 2]}
  # Readline replaces the last part unless it is nothing but breaks.
  [[ -z ${part//[=:<>&|]/} ]] && part=
  _ozkit_kept=${cur%"$part"}

  # A redirection's target is a file, whatever the program.
  local redirection='^[0-9&]*[<>][<>&|]*$'
  if [[ $cur =~ $redirection ]]; then
    _ozkit_files "$cur" ""
    return 0
  elif [[ $prev =~ $redirection ]]; then
    _ozkit_files "" "$cur"
    return 0
  fi

  # The options before the cursor, to know which words are their values,
  # and whether "--" has ended them.
  local word n=$((${#words[@]} - 1)) options=1
  for ((i = 1; i < n; i++)); do
    word=${words[i]}
    _ozkit_long=
    if [[ $word == -- ]]; then
      options=
      break
    elif [[ $word == --?* ]]; then
      [[ $word != *=* ]] && _ozkit_long_of "$word"
    elif [[ $word == -?* ]]; then
      _ozkit_cluster "$word" || _ozkit_long=
    fi
    if [[ $_ozkit_long == *= ]] && ((++i == n)); then
      _ozkit_values "$_ozkit_long" "" "$cur"
      return 0
    fi
  done

  if [[ -n $options && $cur == --*=* ]]; then
    _ozkit_long_of "${cur%%=*}"
    [[ $_ozkit_long == *= ]] && _ozkit_values "$_ozkit_long" "${cur%%=*}=" "${cur#*=}"
    return 0
  elif [[ -n $options && $cur == -* ]]; then
    if [[ $cur != --* ]] && ! _ozkit_cluster "$cur" && [[ -n $_ozkit_value ]]; then
      _ozkit_values "$_ozkit_long" "$_ozkit_head" "$_ozkit_value"
      return 0
    fi
    local pair names=() reply
    for pair in $_ozkit_pairs; do
      [[ -n ${pair%%:*} ]] && names+=("${pair%%:*}")
      [[ -n ${pair#*:} ]] && names+=("${pair#*:}")
    done
    _ozkit_offer "" -W "${names[*]}" -- "$cur"
    for reply in "${COMPREPLY[@]}"; do
      if [[ $reply == *= ]]; then
        compopt -o nospace 2>/dev/null
        break
      fi
    done
    return 0
  fi

  # An operand: the programs that walk take files and directories; the
  # patterns and tokens of the others are no file names.
  case $program in
    oztokens | ozindex) _ozkit_files "" "$cur" ;;
  esac
  return 0
}

complete -F _ozkit ozfiles oztokens ozindex ozwhere
