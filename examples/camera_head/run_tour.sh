#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# run_tour.sh [--stay] BUILD_DIR SVG [CLIENT ARG...]: the camera head on the
# host router. The log collector (buscli logd), the camera-head service on
# the simulated motor module (the head's axes from head.params beside this
# script) and the scripted tour (or another client) run as three processes;
# every line they print is shown with the name of its process. The service
# writes the motion plot of the tour to SVG. Exits 0 when all three did
# their part.
#
# With --stay the collector and the service stay up after the client, for
# on-call practice from another terminal (BUSLINE_ROUTER=host buscli ...),
# until Ctrl-C or SIGTERM.
#
# Meant for a private network namespace (scripts/netns-run), where
# the host router's bus is this run's alone; with --stay, run it in the
# namespace the practising shell is in (a plain terminal: the user's own
# host-router bus).
set -u
usage() {
  echo "usage: run_tour.sh BUILD_DIR SVG [CLIENT ARG...]"
  echo "       run_tour.sh --stay BUILD_DIR SVG [CLIENT ARG...]"
  echo "Runs the log collector, the camera-head service on the simulated motor"
  echo "module and the scripted tour (or CLIENT) on the host router, each line"
  echo "marked with its process; the service writes the motion plot to SVG."
  echo "Meant for a private network namespace (scripts/netns-run)."
  echo "--stay: the collector and the service stay up after the client, for"
  echo "on-call practice from another terminal, until Ctrl-C."
}
stay=""
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --stay) stay=1; shift ;;
esac
if [ $# -lt 2 ]; then
  usage >&2
  exit 2
fi
build=$1 svg=$2
shift 2
[ $# -gt 0 ] || set -- "$build/examples/camera_head/head_tour"
params=$(cd "$(dirname "$0")" && pwd)/head.params
export BUSLINE_ROUTER=host

work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT

# start NAME COMMAND...: runs the command in the background, its output
# shown line by line as "[NAME] line" and kept in $work/all; $started is its
# process id.
start() {
  name=$1
  shift
  mkfifo "$work/$name"
  sed -u "s/^/[$name] /" <"$work/$name" | tee -a "$work/all" &
  "$@" >"$work/$name" 2>&1 &
  started=$!
  pids="$pids $started"
}

. "$(dirname "$0")/../../scripts/wait-line.sh"
# output_has TEXT: waits up to 10 s for a line holding TEXT in the output so
# far.
output_has() {
  wait_line "$work/all" "$1" && return 0
  echo "run_tour: no line '$1' within 10 s"
  return 1
}

# stop PID: ends a process this script started and returns its status.
stop() {
  kill -TERM "$1" 2>/dev/null
  wait "$1"
}

touch "$work/all"
start logd "$build/tools/buscli/buscli" logd
logd=$started
output_has "[logd] buscli: collecting logs" || exit 1
start head "$build/examples/camera_head/camera_head" --params "$params" --plot "$svg"
head=$started
output_has "[head] camera_head: ready" || exit 1

start tour "$@"
wait "$started"
tour_status=$?

if [ -n "$stay" ]; then
  echo "run_tour: the camera head (endpoint 310) and the log collector stay up; in another"
  echo "run_tour: terminal: export BUSLINE_ROUTER=host; buscli describe 310; buscli call 310 status"
  echo "run_tour: Ctrl-C ends them"
  trap 'kill -TERM "$head" 2>/dev/null' INT TERM
  wait "$head"
  trap - INT TERM
fi

stop "$head"
head_status=$?
# The service's last log line is on its way to the collector.
output_has "camera head going down"
stop "$logd"
pids=""
wait

[ "$head_status" -eq 0 ] && [ -s "$svg" ] && echo "motion plot of the tour: $svg"
[ "$tour_status" -eq 0 ] && [ "$head_status" -eq 0 ]
