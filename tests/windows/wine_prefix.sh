#!/usr/bin/env bash
# A Wine prefix for one run of the windows tests, with its own persistent wineserver.
#   wine_prefix.sh start PREFIX TEMPLATE   copy the ready template (made once) and start
#   wine_prefix.sh stop PREFIX             stop the server and remove the prefix
#
# COM1 to COM4 are mapped in the registry to $PREFIX/ports/com1..4 (relative to dosdevices/,
# so a copied prefix points into itself); the tests point those links at their devices.
# Wine gives the next COM number to the machine's own /dev/ttyS0; the tests never use it.
# The server runs in the foreground of a plain background job: started by a client it would
# be a session leader, make the first terminal it opens its controlling terminal, and get
# SIGHUP when a test closes that terminal's master.
set -euo pipefail
command=$1
prefix=$2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.05
  done
}

make_template() {
  local template=$1
  rm -rf "$template" "$template.new"
  mkdir -p "$(dirname "$template")"
  WINEPREFIX=$template.new timeout 120 wineboot -i >"$template.log" 2>&1
  for n in 1 2 3 4; do
    WINEPREFIX=$template.new timeout 30 wine reg add 'HKLM\Software\Wine\Ports' \
      /v COM$n /d ../ports/com$n /f >>"$template.log" 2>&1
  done
  # The registry reaches the disk when the server ends.
  WINEPREFIX=$template.new wineserver -k || true
  WINEPREFIX=$template.new timeout 30 wineserver -w || true
  grep -q '"COM1"="../ports/com1"' "$template.new/system.reg"
  mv "$template.new" "$template"
}

case $command in
  start)
    template=$3
    [[ -f $template/system.reg ]] && grep -q '"COM1"="../ports/com1"' "$template/system.reg" ||
      make_template "$template"
    if [[ -d $prefix ]]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    rm -rf "$prefix"
    cp -a "$template" "$prefix"
    mkdir -p "$prefix/ports"
    # Ends by itself five minutes after its last client, should the stop step never run.
    WINEPREFIX=$prefix nohup wineserver -f -p300 </dev/null >"$prefix.wineserver.log" 2>&1 &
    pid=$!
    echo $pid >"$prefix.wineserver.pid"
    # Ready when its socket exists (in its working directory, the prefix's server directory).
    wait_for 20 test -S /proc/$pid/cwd/socket
    # The first program brings up Wine's services, which rewrite dosdevices/com* from the
    # registry; until then COM1 may still be the machine's own serial port.
    WINEPREFIX=$prefix timeout 60 wine cmd.exe /c exit >"$prefix.boot.log" 2>&1 </dev/null
    wait_for 20 test "$(readlink "$prefix/dosdevices/com1")" = ../ports/com1
    ;;
  stop)
    if [[ -d $prefix ]]; then
      WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
      WINEPREFIX=$prefix timeout 20 wineserver -w 2>/dev/null || true
    fi
    if [[ -f $prefix.wineserver.pid ]]; then
      pid=$(cat "$prefix.wineserver.pid")
      # Only the server this script started, and only if it is still that program.
      if [[ -r /proc/$pid/cmdline ]] && tr '\0' ' ' </proc/$pid/cmdline | grep -q wineserver; then
        kill "$pid" 2>/dev/null || true
      fi
      rm -f "$prefix.wineserver.pid"
    fi
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: $0 start PREFIX TEMPLATE | stop PREFIX" >&2
    exit 2
    ;;
esac
