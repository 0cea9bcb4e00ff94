# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# wait-line.sh: sourced by the scripts that start processes in the
# background and wait for what they print (POSIX sh, busybox sh too).
#
# wait_line FILE TEXT [SECONDS]: waits up to SECONDS (10 unless given) for
#   a line of FILE that holds TEXT (as it stands); 0 when one came, 1 when
#   none did. A FILE not there yet is waited for too.
# wait_match FILE PATTERN [SECONDS]: the same for a line matching PATTERN
#   (a basic regular expression, as grep takes it).

# wait_grep OPTIONS FILE PATTERN SECONDS: the loop both share; polls every
# 50 ms.
wait_grep() {
  wait_tries=$(($4 * 20))
  while [ "$wait_tries" -gt 0 ]; do
    grep -q $1 -- "$3" "$2" 2>/dev/null && return 0
    sleep 0.05
    wait_tries=$((wait_tries - 1))
  done
  return 1
}

wait_line() {
  wait_grep -F "$1" "$2" "${3:-10}"
}

wait_match() {
  wait_grep -G "$1" "$2" "${3:-10}"
}
