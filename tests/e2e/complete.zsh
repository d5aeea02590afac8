# Shows what zsh's completion lists for a command line, the way a user sees it after Tab:
#   zsh -f complete.zsh COMPLETION_DIR      (the line in COMPLETION_LINE, never on a command line)
# An interactive zsh in a pseudo-terminal loads _tovra-ctl from COMPLETION_DIR through compinit,
# is given the line followed by Tab bound to list-choices, and the listing is printed, one line
# per line of the screen, without carriage returns or trailing blanks. With COMPLETION_UNGROUPED
# set, matches that share a description are listed one per line rather than together.
zmodload zsh/zpty || exit 3
setopt extendedglob
dir=$1
line=${COMPLETION_LINE?}
zpty tovra TERM=dumb zsh -f -i || exit 3
grouping=""
[[ -n ${COMPLETION_UNGROUPED-} ]] && grouping="zstyle ':completion:*' list-grouped false;"
zpty -w tovra "unset zle_bracketed_paste; unsetopt prompt_sp; PS1='<P>' PS2='' RPS1='';" \
  "stty columns 160; $grouping" \
  "fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D;" \
  "LISTMAX=0; bindkey '^I' list-choices; print '<RE''ADY>'"
# The marker printed is not the one echoed: quotes split it in the echo.
zpty -r -m tovra _ '*<READY>*<P>' || exit 3
zpty -w -n tovra "$line"$'\t'
zpty -w -n tovra $'\C-u'
zpty -w tovra "print '<E''ND>'"
zpty -r -m tovra screen '*<END>*<P>' || exit 3
zpty -d tovra
# The echo of the line comes first; the listing follows, up to the prompt drawn again.
local -a rows
rows=("${(@f)${screen//$'\r'/}}")
for row in $rows[2,-1]; do
  [[ $row == '<P>'* || $row == '<END>' ]] && break
  print -r -- "${row%%[[:space:]]#}"
done
