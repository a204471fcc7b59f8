#!/usr/bin/env bash
# The bash completion of ferrow: what a Tab offers after each kind of word.
#   completion_test.sh <completion file> <scratch directory>
set -u
source "$1"
cd "$2" || exit 2
touch report.pdf firmware.bin "my notes.txt"

failures=0
# complete WORDS...: the completions of the last word, sorted, on one line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _ferrow
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@")
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: '$*' completed to '$got', expected '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "--help --version demo ports receive send" ferrow ""
expect "send" ferrow se
expect "ports" ferrow po
expect "--1k" ferrow send --batch --1
expect "--batch --baud" ferrow send --ba
expect "--zmodem" ferrow send --zm
expect "--checksum --crc" ferrow receive --c
expect "--zmodem" ferrow receive --z
expect "--escape" ferrow receive --zmodem --es
expect "--rename --resume" ferrow receive --zmodem --re
expect "--window" ferrow send --zmodem --wi
expect "1 128 16" ferrow send --zmodem --window 1
expect "even" ferrow receive --parity e
expect "hardware" ferrow send --flow h
expect "1 2 3 4 5 6 7 8 9" ferrow send --port ""
# A send goes to every device given: a second --device is offered and completed as the first.
expect "--device" ferrow send -d /dev/ttyS0 --dev
expect "1 2 3 4 5 6 7 8 9" ferrow send --port 1 --port ""
expect "115200" ferrow send -b 1152
expect "firmware.bin" ferrow send --1k f
expect "report.pdf" ferrow send -p 2 --batch r
expect "" ferrow ports ""
expect "--size" ferrow demo --si
expect "--keep-partial" ferrow receive --keep-
expect "--overwrite" ferrow receive --ov
expect "--stdio" ferrow send --st
expect "--stdio --stream" ferrow receive --st
expect "" ferrow receive --timeout ""
expect "--retries" ferrow send --ret
expect "" ferrow send --retries ""
# A name with a space is one completion, not two words.
COMP_WORDS=(ferrow send my)
COMP_CWORD=2
COMPREPLY=()
_ferrow
if [ ${#COMPREPLY[@]} -ne 1 ] || [ "${COMPREPLY[0]}" != "my notes.txt" ]; then
  echo "FAIL: 'ferrow send my' completed to ${#COMPREPLY[@]} words: ${COMPREPLY[*]}"
  failures=$((failures + 1))
fi
# --opt=value, as one word and as bash splits it at '='.
expect "--baud=115200" ferrow send --baud=1152
expect "--parity=even" ferrow send --parity=e
expect "115200" ferrow send --baud = 1152
expect "even mark none odd space" ferrow receive --parity = ""
expect "even mark none odd space" ferrow receive --parity =
expect "hardware" ferrow send --flow = h
[ $failures -eq 0 ] && echo "all completions as expected"
exit $((failures > 0))
