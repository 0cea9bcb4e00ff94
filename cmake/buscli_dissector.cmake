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
# A description buscli refuses is an error of the build; a buscli without
# json-c writes the dissector of the bus's own messages, as it says.
string(REGEX REPLACE "buscli: built without json-c[^\n]*\n" "" complaints "${err}")
if(NOT rc EQUAL 0 OR NOT complaints STREQUAL "")
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "buscli dissector failed (${rc}): ${err}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
