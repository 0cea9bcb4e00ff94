# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=buscli -DEMULATOR=a|b -DSERVICES=DIR -DOUT=FILE -P buscli_dissector.cmake:
# writes the bus dissector of the descriptions in DIR (buscli dissector)
# to FILE, through the cross build's emulator where there is one ('|'
# separates its words).
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(ENV{BUSLINE_SERVICES} ${SERVICES})
execute_process(COMMAND ${emulator} ${PROGRAM} dissector OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "buscli dissector failed (${rc}): ${err}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
