# cmake -DIN=<catalogue.ts> -DOUT=<edition.ts> -DDROP=<context> -P NcFilterEdition.cmake
#
# Copies a catalogue without one context: the other edition's texts, which
# this edition's program must not carry.
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" ts)
string(FIND "${ts}" "<context>\n    <name>${DROP}</name>\n" start)
if(start EQUAL -1)
  # A context renamed in the code would leave the other edition's texts in.
  message(FATAL_ERROR "${IN} has no context ${DROP}")
else()
  string(SUBSTRING "${ts}" 0 ${start} head)
  string(SUBSTRING "${ts}" ${start} -1 tail)
  string(FIND "${tail}" "</context>\n" end)
  math(EXPR end "${end} + 11")
  string(SUBSTRING "${tail}" ${end} -1 rest)
  set(ts "${head}${rest}")
endif()
file(WRITE "${OUT}" "${ts}")
