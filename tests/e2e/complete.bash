# What the bash completion proposes for a command line, as bash would call it after Tab:
#   bash --norc --noprofile complete.bash COMPLETION_FILE
# The line comes in COMPLETION_LINE (never on a command line, where a token would show), the
# cursor at its end. It is cut into COMP_WORDS the way readline does with COMP_WORDBREAKS
# (COMPLETION_BREAKS, its characters other than blanks, when set): blanks separate words,
# quotes and backslashes keep what they protect in one word, and each run of break characters
# is a word of its own; the words of the command the cursor is in are kept. COMPREPLY is printed
# one proposal per line.
source "$1" || exit 3
line=${COMPLETION_LINE?}
breaks=${COMPLETION_BREAKS-$'"\'><=;|&(:'}
COMP_WORDBREAKS=$' \t\n'$breaks
# bash completes the command the cursor is in: the line after the last separator of commands
# that no quote or backslash protects.
quote=""
for ((i = 0, start = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  if [[ -n $quote ]]; then
    [[ $c == "$quote" ]] && quote=""
  elif [[ $c == '\' ]]; then
    i=$((i + 1))
  elif [[ $c == [\"\'] ]]; then
    quote=$c
  elif [[ $c == [\;\|\&\(] ]]; then
    start=$((i + 1))
  fi
done
line=${line:start}
line=${line#"${line%%[![:blank:]]*}"}
words=() current="" kind="" quote=""
for ((i = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  if [[ -n $quote ]]; then
    current+=$c
    [[ $c == "$quote" ]] && quote=""
  elif [[ $c == [[:blank:]] ]]; then
    [[ -n $kind ]] && words+=("$current")
    current="" kind=""
  elif [[ $c == [\\\"\'] || $breaks != *"$c"* ]]; then
    [[ $kind == break ]] && { words+=("$current"); current=""; }
    kind=word
    if [[ $c == '\' ]]; then
      current+=$c${line:i+1:1}
      i=$((i + 1))
    else
      [[ $c == [\"\'] ]] && quote=$c
      current+=$c
    fi
  else
    [[ $kind == word ]] && { words+=("$current"); current=""; }
    kind=break
    current+=$c
  fi
done
words+=("$current")
COMP_WORDS=("${words[@]}")
COMP_CWORD=$((${#words[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMPREPLY=()
_tovra_ctl
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
