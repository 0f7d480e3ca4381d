# cmake -DLUPDATE=<lupdate> -DTS=<catalogue.ts> -DLIST=<sources.lst> -DOPTIONS=<lupdate options>
#       -DWORK=<scratch folder> -P NcCheckTranslations.cmake
#
# Refreshes a copy of the committed catalogue from the sources and fails when
# a text of the code has no finished English translation, or when the copy
# differs from the committed file (a text that is gone, or a catalogue that
# was not refreshed): both are mended by the update_translations target.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
file(COPY_FILE "${TS}" "${copy}")
execute_process(COMMAND "${LUPDATE}" -silent ${OPTIONS} "@${LIST}" -ts "${copy}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${result}):\n${output}")
endif()

file(READ "${copy}" ts)
set(problems "")
set(count 0)
set(rest "${ts}")
while(TRUE)
  string(FIND "${rest}" "<message" at)
  if(at EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "</message>" end)
  string(SUBSTRING "${rest}" 0 ${end} message)
  math(EXPR end "${end} + 10")
  string(SUBSTRING "${rest}" ${end} -1 rest)
  math(EXPR count "${count} + 1")
  string(REGEX MATCH "<source>([^<]*)</source>" _ "${message}")
  set(source "${CMAKE_MATCH_1}")
  if(message MATCHES "type=\"(unfinished|vanished|obsolete)\""
     OR message MATCHES "<translation[^>]*>[ \t\r\n]*</translation>"
     OR NOT message MATCHES "<translation")
    string(APPEND problems "  ${source}\n")
  endif()
endwhile()
if(problems)
  message(FATAL_ERROR "${name}: texts without a finished English translation; run the update_translations target and translate them:\n${problems}")
endif()

file(READ "${TS}" committed)
if(NOT committed STREQUAL ts)
  execute_process(COMMAND diff -u "${TS}" "${copy}" OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "${name} is not current with the sources; run the update_translations target:\n${difference}")
endif()
message(STATUS "${name}: ${count} texts, all translated")
