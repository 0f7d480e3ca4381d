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
