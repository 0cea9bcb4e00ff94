#!/bin/bash
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# buscli_completion_test.sh COMPLETION: what the bash completion offers for
# a few command lines. Without the bash-completion package, its helpers are
# stood in for by the plainest forms.
set -u
_init_completion() {
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    cur=${words[cword]} prev=${words[cword - 1]}
}
_filedir() { COMPREPLY=(FILE); }
# shellcheck disable=SC1090
. "$1"
failures=0
# offers <want> <words...>: the last word is the one being completed
offers() {
    want=$1; shift
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
    _buscli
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
echo "buscli completion: $failures failures"
[ $failures -eq 0 ]
