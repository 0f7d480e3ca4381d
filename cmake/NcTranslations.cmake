# The English interface's CMake helpers: embedding a library's catalogue, a
# catalogue's update target and check, and the language tests of a window.
# The catalogues themselves (.ts) and the library that installs them (nc_i18n)
# live in translations/; these helpers may be called from any folder, in any
# order, since they name nc_i18n only as a target.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(NC_TRANSLATIONS_DIR ${PROJECT_SOURCE_DIR}/translations)
set(NC_TRANSLATION_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})
# lupdate's options for every run: no line numbers, so that a catalogue
# changes only where a text does; texts gone from the code leave it.
set(NC_LUPDATE_OPTIONS -locations none -no-obsolete -source-language zh_CN -target-language en)

# nc_embed_translations(<target> <catalogue> <variant> [<other edition's context>])
# Builds translations/<catalogue>_en.ts, without the other edition's context
# when one is named, into <variant>_en.qm (a name of its own for each
# edition's build) and embeds it into <target> as :/i18n/<catalogue>_en.qm.
# The rule makes its output folder itself: only some generators (Ninja) make
# it for a rule.
function(nc_embed_translations target catalogue variant)
  set(drop "${ARGN}")
  set(ts ${NC_TRANSLATIONS_DIR}/${catalogue}_en.ts)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/i18n)
  set(edition_ts ${dir}/${variant}_en.ts)
  set(qm ${dir}/${variant}_en.qm)
  if(drop)
    add_custom_command(OUTPUT ${qm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -DIN=${ts} -DOUT=${edition_ts} -DDROP=${drop}
              -P ${NC_TRANSLATION_SCRIPTS}/NcFilterEdition.cmake
      COMMAND Qt6::lrelease -silent ${edition_ts} -qm ${qm}
      DEPENDS ${ts} ${NC_TRANSLATION_SCRIPTS}/NcFilterEdition.cmake Qt6::lrelease
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${qm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND Qt6::lrelease -silent ${ts} -qm ${qm}
      DEPENDS ${ts} Qt6::lrelease
      VERBATIM)
  endif()
  set_source_files_properties(${qm} PROPERTIES QT_RESOURCE_ALIAS ${catalogue}_en.qm)
  qt_add_resources(${target} ${variant}_translations PREFIX /i18n FILES ${qm})
  target_link_libraries(${target} PUBLIC nc_i18n)
endfunction()

# nc_catalogue(<catalogue> <folder>...): the catalogue's update target and its
# test, over every source and header of the folders (their tests aside).
function(nc_catalogue catalogue)
  set(sources "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    list(FILTER found EXCLUDE REGEX "/(tests|fuzz)/")
    list(APPEND sources ${found})
  endforeach()
  list(SORT sources)
  # The headers are included from their folders' include roots: lupdate needs
  # those roots to find the classes whose tr() the sources call. A folder
  # inside a tool's folder (devicetool/ui) is included from the tool's; the
  # protocols' (protocol/config) from the project's root, which every
  # catalogue has.
  set(roots "")
  foreach(folder IN LISTS ARGN)
    string(REGEX REPLACE "/.*" "" top "${folder}")
    if(NOT top STREQUAL "protocol")
      list(APPEND roots "${top}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  foreach(root IN LISTS roots)
    list(APPEND sources "-I${PROJECT_SOURCE_DIR}/${root}")
  endforeach()
  list(APPEND sources "-I${PROJECT_SOURCE_DIR}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${catalogue}_sources.lst)
  list(JOIN sources "\n" lines)
  file(WRITE ${list_file}.in "${lines}\n")
  configure_file(${list_file}.in ${list_file} COPYONLY)

  set(ts ${NC_TRANSLATIONS_DIR}/${catalogue}_en.ts)
  add_custom_target(update_translations_${catalogue}
    COMMAND Qt6::lupdate -silent ${NC_LUPDATE_OPTIONS} @${list_file} -ts ${ts}
    COMMENT "Refreshing ${catalogue}_en.ts from the sources"
    VERBATIM)
  if(NOT TARGET update_translations)
    add_custom_target(update_translations)
  endif()
  add_dependencies(update_translations update_translations_${catalogue})

  if(NC_BUILD_TESTS)
    add_test(NAME translations_${catalogue}
      COMMAND ${CMAKE_COMMAND} -DLUPDATE=$<TARGET_FILE:Qt6::lupdate> -DTS=${ts} -DLIST=${list_file}
              "-DOPTIONS=${NC_LUPDATE_OPTIONS}" -DWORK=${CMAKE_CURRENT_BINARY_DIR}/check-${catalogue}
              -P ${NC_TRANSLATION_SCRIPTS}/NcCheckTranslations.cmake)
  endif()
endfunction()

# nc_add_language_tests(<test>): runs the test's systemLocale check once for
# each locale environment, with the language that the programs must speak
# (NC_EXPECT_LANGUAGE): the rule is tested once, in translations/tests.
function(nc_add_language_tests test)
  if(NOT NC_BUILD_TESTS)
    return()
  endif()
  set(clean "LANG=unset:;LC_ALL=unset:;LC_MESSAGES=unset:;LANGUAGE=unset:")
  # name|language|variables, the variables separated by commas
  set(cases
    "unset|zh|"
    "C|zh|LANG=set:C"
    "C_UTF8|zh|LANG=set:C.UTF-8"
    "POSIX|zh|LANG=set:POSIX"
    "en_US|en|LANG=set:en_US.UTF-8"
    "en_GB|en|LANG=set:en_GB.UTF-8"
    "zh_CN|zh|LANG=set:zh_CN.UTF-8"
    "de_DE|zh|LANG=set:de_DE.UTF-8"
    "LC_ALL_C_over_en|zh|LANG=set:en_US.UTF-8,LC_ALL=set:C"
    "LC_ALL_en_over_C|en|LANG=set:C,LC_ALL=set:en_US.UTF-8"
    "LC_MESSAGES_zh_over_en|zh|LANG=set:en_US.UTF-8,LC_MESSAGES=set:zh_CN.UTF-8"
    "LANGUAGE_en_under_C|zh|LANG=set:C,LANGUAGE=set:en"
    "LANGUAGE_zh_first|zh|LANG=set:en_US.UTF-8,LANGUAGE=set:zh_CN:en"
    "LANGUAGE_en_first|en|LANG=set:zh_CN.UTF-8,LANGUAGE=set:en:zh")
  foreach(case IN LISTS cases)
    string(REPLACE "," ";" case "${case}")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 language)
    list(SUBLIST fields 2 -1 variables)
    add_test(NAME ${test}_${name} COMMAND ${test} systemLocale)
    set_tests_properties(${test}_${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NC_EXPECT_LANGUAGE=${language}"
      ENVIRONMENT_MODIFICATION "${clean};${variables}"
      TIMEOUT 60)
  endforeach()
endfunction()
