# The tutorial as installed: docs/tutorial.md is written for a clone (build the tool, files in
# build/try/); an installed system has the tool on PATH. The page marks what differs:
#
#   <!-- for a clone: -->
#   text for a clone
#   <!-- for an installed system:
#   text for an installed system
#   -->
#
# The installed copy keeps the second text of each such pair, names build/try as try (a folder
# in the user's own directory) and leaves out the marks of the page's check
# (tests/tool/cli/tutorial_check.py).
# Usage: cmake -DIN=docs/tutorial.md -DOUT=tutorial.md -P installed_tutorial.cmake
cmake_minimum_required(VERSION 3.16)
file(READ "${IN}" text)
set(clone "<!-- for a clone: -->\n")
set(installed "<!-- for an installed system:\n")
string(LENGTH "${clone}" cloneLength)
string(LENGTH "${installed}" installedLength)
while(TRUE)
  string(FIND "${text}" "${clone}" start)
  if(start EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${text}" 0 ${start} before)
  math(EXPR start "${start} + ${cloneLength}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "${installed}" other)
  if(other EQUAL -1)
    message(FATAL_ERROR "${IN}: a '${clone}' with no '${installed}' after it")
  endif()
  math(EXPR other "${other} + ${installedLength}")
  string(SUBSTRING "${rest}" ${other} -1 rest)
  string(FIND "${rest}" "-->\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${IN}: a '${installed}' that is never closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} alternative)
  math(EXPR end "${end} + 4")
  string(SUBSTRING "${rest}" ${end} -1 rest)
  set(text "${before}${alternative}${rest}")
endwhile()
string(REPLACE "build/try" "try" text "${text}")
string(REGEX REPLACE "<!-- check: [^>]*-->\n\n" "" text "${text}")
string(REGEX REPLACE "<!-- check: [^>]*-->" "" text "${text}")
file(WRITE "${OUT}" "${text}")
