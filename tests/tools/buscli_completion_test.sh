#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_completion_test.sh BUSCLI_COMPLETION MOTORCTL_COMPLETION
# GIMBAL_SIM_COMPLETION: what the bash completions offer for a few command
# lines. Without the bash-completion package, its helpers are stood in for
# by the plainest forms; buscli by a function answering neighbors and
# describe as a bus with the camera head and one listener would.
set -u
_init_completion() {
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    cur=${words[cword]} prev=${words[cword - 1]}
}
_filedir() { COMPREPLY=(FILE); }
buscli() {
    case $1 in
        neighbors) printf '310: 4200 4201 4202 4203 4204\tpid 1 camera_head\n730: 4321\n' ;;
        describe) printf '%s\n' 'camera_head 310 /x/camera_head.json' '  4200 move_abs: move' '      seq u32' \
            '      answer 4205 reply: seq u32' '  4204 status: status' '      seq u32' '      answer 4206 head_status: seq u32' \
            '  4205 reply: the answer' '      seq u32' ;;
    esac
}
# shellcheck disable=SC1090
. "$1"
# shellcheck disable=SC1090
. "$2"
# shellcheck disable=SC1090
. "$3"
failures=0
# offers <want> <words...>: the last word is the one being completed
offers() {
    want=$1; shift
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
    case $1 in
        motorctl) _motorctl ;;
        gimbal-sim) _gimbal_sim ;;
        *) _buscli ;;
    esac
    got="${COMPREPLY[*]}"
    [ "$got" = "$want" ] || { echo "FAIL: '$*' offers '$got', want '$want'"; failures=$((failures + 1)); }
}
offers "logd log logs" buscli lo
offers "--since --store" buscli logs --s
offers "listen" buscli --quiet li
offers "--reply --router" buscli call 310 --r
offers "host kernel" buscli --router ""
offers "warning" buscli log --level w
offers "--long --level-names" buscli logd --l
offers "FILE" buscli logd --append ""
offers "sendto" buscli help sendt
offers "--pcap" buscli monitor 4205 --pc
offers "--count" buscli listen --wait 100 100 --co
# From the live bus: ids, the mids of one endpoint or of all, described names.
offers "310 730" buscli call ""
offers "move_abs" buscli call 310 mo
offers "move_abs status 4200 4201 4202 4203 4204" buscli call 310 ""
offers "4200 4201 4202 4203 4204" buscli sendto 310 ""
offers "4321" buscli listen 4200 43
offers "310" buscli wait --id 3
offers "4321" buscli wait --mid 43
offers "--strict" buscli send --st
offers "500ms 5s" buscli wait 310 --timeout 5
offers "describe" buscli desc
offers "FILE" motorctl -d ""
offers "-V" motorctl -V
offers "status stay" motorctl sta
offers "calibrate-sweep: calibrate-stay:" gimbal-sim cal
offers "x y" gimbal-sim --axis ""
offers "--version" gimbal-sim --vers
echo "completion: $failures failures"
[ $failures -eq 0 ]
