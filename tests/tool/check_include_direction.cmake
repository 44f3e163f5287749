# Checks the direction of the tool's folders: every file of tool/<folder>/ includes the tool's
# headers by their folder ("base/text.h"), and only from its own folder and the folders it links,
# which lie below it. third_party/ keeps its authors' includes and is not checked.
#
#   cmake -DTOOL=<dir holding the folders> -DRULES=<file> -P check_include_direction.cmake
#
# RULES sets FOLDERS, the folders lowest first (the order tool/CMakeLists.txt adds them),
# LINKS_<folder>, the folders each one's libraries link, and PASSES_<folder>, those it passes on
# to whoever links it (linked PUBLIC). A folder may include from itself, the folders it links and
# what those pass on. A link to a folder that is not below is an error too. Prints one line per
# fault, "<file>:<line>: ...", and fails when there is one.
cmake_minimum_required(VERSION 3.16)

if(NOT DEFINED TOOL OR NOT DEFINED RULES)
  message(FATAL_ERROR "usage: cmake -DTOOL=<dir> -DRULES=<file> -P check_include_direction.cmake")
endif()
include("${RULES}")
get_filename_component(TOOL "${TOOL}" ABSOLUTE)

set(faults 0)

# What each folder may include, and what it passes on: folders come lowest first, so those of
# its links are known by then.
foreach(folder IN LISTS FOLDERS)
  list(FIND FOLDERS "${folder}" rank)
  set(allowed_${folder} "${folder}")
  set(passed_${folder} "${folder}")
  foreach(link IN LISTS LINKS_${folder})
    list(FIND FOLDERS "${link}" linkRank)
    if(NOT linkRank LESS rank)
      message("tool/${folder}/CMakeLists.txt: links tool/${link}, which is not below it")
      math(EXPR faults "${faults} + 1")
    else()
      list(APPEND allowed_${folder} ${passed_${link}})
      if(link IN_LIST PASSES_${folder})
        list(APPEND passed_${folder} ${passed_${link}})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES allowed_${folder})
  list(REMOVE_DUPLICATES passed_${folder})
endforeach()

file(GLOB_RECURSE files RELATIVE "${TOOL}" "${TOOL}/*.h" "${TOOL}/*.cpp")
if(NOT files)
  message(FATAL_ERROR "no source files under ${TOOL}")
endif()
list(SORT files)
set(checked 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  if(folder STREQUAL "third_party" OR file STREQUAL folder)
    continue()
  endif()
  if(NOT DEFINED allowed_${folder})
    message("tool/${file}:1: tool/${folder} is not one of the tool's folders (${FOLDERS})")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(READ "${TOOL}/${file}" text)
  string(REGEX MATCHALL "(^|\n)[ \t]*#[ \t]*include[ \t]*\"[^\"\n]*\"" includes "${text}")
  foreach(include IN LISTS includes)
    string(FIND "${text}" "${include}" at)
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCHALL "\n" newlines "${before}${include}") # the lines before the include's
    list(LENGTH newlines line)
    math(EXPR line "${line} + 1")
    string(REGEX REPLACE ".*\"([^\"]*)\"$" "\\1" header "${include}")
    if(NOT header MATCHES "/")
      message("tool/${file}:${line}: #include \"${header}\" names no folder: include it as \"${folder}/${header}\" or by the folder it lies in")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" from "${header}")
    if(NOT from IN_LIST allowed_${folder})
      string(REPLACE ";" ", " below "${allowed_${folder}}")
      message("tool/${file}:${line}: #include \"${header}\": tool/${folder} may include only from ${below}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "faults against the folders' direction (docs/architecture.md): ${faults}")
endif()
message("the includes of ${checked} files keep the folders' direction")
