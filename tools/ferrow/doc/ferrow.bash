# bash completion for ferrow: the commands, the options and their values (after a space or
# an '='), file names (spaces and all).

# The values of option for the word cur into COMPREPLY; 1 when option takes none.
_ferrow_values() {
  local option=$1 cur=$2
  case $option in
    -p | --port) COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur")) ;;
    -d | --device) _ferrow_files "${cur:-/dev/tty}" ;;
    -b | --baud)
      COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600" -- "$cur")) ;;
    --parity) COMPREPLY=($(compgen -W "none odd even mark space" -- "$cur")) ;;
    --flow) COMPREPLY=($(compgen -W "none hardware software" -- "$cur")) ;;
    --size | -t | --timeout | --retries) COMPREPLY=() ;;
    --window) COMPREPLY=($(compgen -W "1 2 4 8 16 32 64 128 255" -- "$cur")) ;;
    *) return 1 ;;
  esac
  return 0
}

# File names one per element, so that a name with spaces stays one completion.
_ferrow_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
}

_ferrow() {
  local cur prev command i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  command=
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      send | receive | demo | ports) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  # --opt=value: one word, or three where '=' breaks words (bash's default).
  if [[ $cur == --*=* ]]; then
    local option=${cur%%=*} i
    if _ferrow_values "$option" "${cur#*=}"; then
      for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="$option=${COMPREPLY[i]}"; done
      return
    fi
  elif [[ $cur == = && $prev == --* ]]; then
    _ferrow_values "$prev" "" && return
  elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
    _ferrow_values "${COMP_WORDS[COMP_CWORD - 2]}" "$cur" && return
  fi
  _ferrow_values "$prev" "$cur" && return

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "send receive demo ports --help --version" -- "$cur"))
    return
  fi
  # send takes --port and --device several times (one device each); receive once.
  local line="-p --port -d --device -b --baud --parity --flow -v --verbose -q --quiet --machine"
  local options
  case $command in
    send) options="$line --stdio -k --1k --batch --retries --zmodem --resume --escape --window" ;;
    receive)
      options="$line --stdio --batch --crc --checksum --stream --overwrite --rename -k --keep-partial"
      options="$options -t --timeout --zmodem --resume --escape" ;;
    demo) options="--size -k --keep -v --verbose -q --quiet" ;;
    ports) options="" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $command != ports ]]; then
    _ferrow_files "$cur"
  fi
}
complete -o filenames -F _ferrow ferrow
