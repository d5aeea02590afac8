# What the bash completion proposes for a command line, as bash would call it after Tab:
#   bash --norc --noprofile complete.bash COMPLETION_FILE
# The line comes in COMPLETION_LINE (never on a command line, where a token would show), the
# cursor at its end. It is cut into COMP_WORDS the way readline does with COMP_WORDBREAKS
# (COMPLETION_BREAKS, its characters other than blanks, when set): blanks separate words,
# quotes and backslashes keep what they protect in one word, and each run of break characters
# is a word of its own. COMPREPLY is printed one proposal per line.
source "$1" || exit 3
line=${COMPLETION_LINE?}
breaks=${COMPLETION_BREAKS-$'"\'><=;|&(:'}
COMP_WORDBREAKS=$' \t\n'$breaks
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
