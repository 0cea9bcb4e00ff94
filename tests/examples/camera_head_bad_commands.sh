#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# camera_head_bad_commands.sh BUSCLI: a client of the camera-head service
# that sends it commands no client should send, then one good one, and waits
# for the status published after that motion. Records in hex as they travel
# (little-endian): head_command = seq, axis, value, speed, 4 bytes each.
set -u
B=$1
send() { "$B" sendto 310 "$1" "hex:$2" || echo "not sent: $1 $2"; }
send 4200 010203                                                   # 3 bytes
send 4200 01000000070000000000000000000000                         # axis 7
send 4203 02000000000000000000000000000000                         # calibrate, sense 0
send 4200 030000000000000084030000ffffffff                         # speed -1
send 4200 0400000000000000ffffff7f00000000                         # angle 2^31-1
send 4201 05000000010000000000008000000000                         # by -2^31, tilt
send 4201 07000000000000002140020000000000                         # by 14748.9: 65546 steps, 10 in 16 bits
send 4201 0800000000000000f43f020000000000                         # by 14744.4: 65526 steps, -10 in 16 bits
send 4201 09000000000000000520010000000000                         # by 7373.3: 32768 steps
send 4200 0a00000000000000c800000000000100                         # to 20.0 at speed 65536, 0 in 16 bits
send 4200 0b000000000000002c01000000800000                         # to 30.0 at speed 32768
send 4200 0c00000000000000640000000000000000000000                 # 20 bytes
"$B" --id 777 listen --count 1 --timeout 10 4206 &
listener=$!
sleep 0.3
send 4200 06000000000000006400000000000000                         # pan to 10.0
wait $listener
