# nc_add_qtest(NAME SOURCES... LIBS ...): one Qt Test executable, registered with
# CTest and run offscreen so that GUI tests need no display.
function(nc_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen")
  if(TARGET ncsim)
    list(APPEND env "NCSIM=$<TARGET_FILE:ncsim>")
    add_dependencies(${name} ncsim)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env};${T_ENV}")
endfunction()

# nc_add_netns_test(NAME [HOSTS N | TWO_CARDS] [TIMEOUT S] [ENV VAR=VALUE...] COMMAND ...):
# runs COMMAND inside a network namespace of its own (scripts/netns-run) with N
# device addresses, where a limited broadcast reaches the simulated devices and
# nothing else; with TWO_CARDS on a computer with two network cards, each to a
# LAN namespace of its own (scripts/netns-two-cards). Without the right to make
# a namespace the test is reported as skipped (exit 77).
function(nc_add_netns_test name)
  cmake_parse_arguments(T "TWO_CARDS" "HOSTS;TIMEOUT" "COMMAND;ENV" ${ARGN})
  if(NOT T_COMMAND)
    message(FATAL_ERROR "nc_add_netns_test(${name}): no COMMAND")
  endif()
  set(hosts)
  if(T_HOSTS)
    set(hosts --hosts ${T_HOSTS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_TWO_CARDS)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-two-cards -- ${T_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/netns-run ${hosts} -- ${T_COMMAND})
  endif()
  set(env "QT_QPA_PLATFORM=offscreen")
  if(TARGET ncsim)
    list(APPEND env "NCSIM=$<TARGET_FILE:ncsim>")
  endif()
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT ${T_TIMEOUT}
    LABELS e2e
    ENVIRONMENT "${env};${T_ENV}")
endfunction()

# Fuzz targets are built in a configure of their own:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNC_FUZZ=ON -DNC_BUILD_TESTS=OFF -DNC_BUILD_BENCH=OFF
# (scripts/fuzz does that and runs every target from its seeds in
# <folder>/fuzz/corpus/<target>/).
set(NC_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# nc_add_fuzz_library(NAME SOURCES ... [INCLUDES ...] [DEFINITIONS ...]): the
# code under test compiled once more with coverage instrumentation and the
# sanitizers, so that the fuzzer sees inside it; the ordinary libraries and the
# programs of the same configure stay as they are.
function(nc_add_fuzz_library name)
  cmake_parse_arguments(T "" "" "SOURCES;INCLUDES;DEFINITIONS" ${ARGN})
  add_library(${name} STATIC ${T_SOURCES})
  target_include_directories(${name} PUBLIC ${T_INCLUDES})
  target_compile_definitions(${name} PUBLIC ${T_DEFINITIONS})
  target_compile_options(${name} PUBLIC ${NC_FUZZ_SANITIZERS} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(${name} PUBLIC Qt6::Core)
endfunction()

# nc_sources_of(<variable> <target>...): the sources that the targets are
# built from (their own files, not what the build generates for them), as
# absolute paths: for a fuzz library, which compiles the same code again with
# other flags, so that a file added to a library reaches its fuzz library too.
function(nc_sources_of out)
  set(all "")
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
      get_source_file_property(generated ${source} TARGET_DIRECTORY ${target} GENERATED)
      if(NOT generated AND source MATCHES "\\.(cpp|h)$")
        list(APPEND all ${source})
      endif()
    endforeach()
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# nc_add_fuzzer(NAME SOURCES ... LIBS ...): one libFuzzer program.
function(nc_add_fuzzer name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${NC_FUZZ_SANITIZERS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} nc_support_headers)
endfunction()

# nc_install_manpage(FILE): installs the manual page FILE (name.section, in the
# current source folder or an absolute path) compressed, as Debian keeps them,
# under share/man/man<section>. Every program that the package installs has one.
include(GNUInstallDirs)
find_program(NC_GZIP gzip)
function(nc_install_manpage file)
  get_filename_component(source ${file} ABSOLUTE)
  get_filename_component(name ${source} NAME)
  string(REGEX MATCH "[^.]+$" section ${name})
  if(NOT NC_GZIP)
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    return()
  endif()
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
  # -n: no name or time stamp in the header, so that a rebuild gives the same bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${CMAKE_CURRENT_BINARY_DIR}/man/${name}
    COMMAND ${NC_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/man/${name}
    DEPENDS ${source}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "manpage_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
