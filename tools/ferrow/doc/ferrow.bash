# bash completion for ferrow: the commands, the options and their values, file names.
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

  case $prev in
    -p | --port) COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    -d | --device) COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}")); return ;;
    -b | --baud)
      COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600" -- "$cur"))
      return ;;
    --parity) COMPREPLY=($(compgen -W "none odd even mark space" -- "$cur")); return ;;
    --flow) COMPREPLY=($(compgen -W "none hardware software" -- "$cur")); return ;;
    --size | -t | --timeout | --retries) return ;;
  esac

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "send receive demo ports --help --version" -- "$cur"))
    return
  fi
  local line="-p --port -d --device -b --baud --parity --flow -v --verbose -q --quiet --machine"
  local options
  case $command in
    send) options="$line --stdio -k --1k --batch --retries" ;;
    receive)
      options="$line --stdio --batch --crc --checksum --stream --overwrite --rename -k --keep-partial"
      options="$options -t --timeout" ;;
    demo) options="--size -k --keep -v --verbose -q --quiet" ;;
    ports) options="" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $command != ports ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _ferrow ferrow
