# The project header that `#include "name"` in a file of folder `here` reads
# (beside the file, then from src/ or tests/), or "" for any other header.
function(tarnwick_project_header here name out_var)
  foreach(base ${here} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    if(EXISTS ${base}/${name} AND NOT IS_DIRECTORY ${base}/${name})
      get_filename_component(inc ${base}/${name} REALPATH)
      set(${out_var} ${inc} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

# The include walks below reach the same headers from many files, so each
# keeps its answer per file. tarnwick_recall returns from the calling function
# with the answer kept under `key`; when there is none it marks `key` as being
# walked, so an include circle ends there with nothing.
macro(tarnwick_recall key out_var)
  get_property(tarnwick_recall_known GLOBAL PROPERTY ${key} SET)
  if(tarnwick_recall_known)
    get_property(tarnwick_recall_answer GLOBAL PROPERTY ${key})
    set(${out_var} ${tarnwick_recall_answer} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY ${key} "")
endmacro()

# Keeps the caller's `found`, duplicates dropped, under `key` and returns it.
macro(tarnwick_keep key out_var)
  list(REMOVE_DUPLICATES found)
  set_property(GLOBAL PROPERTY ${key} "${found}")
  set(${out_var} ${found} PARENT_SCOPE)
endmacro()

# Precompiles, for a target of several sources, the standard and third-party
# headers that its folder's files include, directly or through our own headers:
# parsing them is most of a typical translation unit's time. Only headers that
# the folder reaches anyway go in, so a missing include still shows elsewhere.
function(tarnwick_scan_includes file out_var)
  tarnwick_recall(tarnwick_scanned_${file} ${out_var})
  set(found "")
  get_filename_component(here ${file} DIRECTORY)
  file(STRINGS ${file} lines REGEX "^#include [<\"]")
  foreach(line ${lines})
    if(line MATCHES "^#include <([^>]+)>")
      set(h ${CMAKE_MATCH_1})
      # C++ standard headers have no extension; the libraries below are the
      # ones whose headers cost seconds per file. A library's internal headers
      # (detail/) stand only after its public ones, and the precompiled list
      # is sorted, so they stay with the file that includes them.
      if((h MATCHES "^[a-z_]+$" OR h MATCHES "^(nlohmann|boost|SQLiteCpp|yaml-cpp|gtest|gmock|toml\\+\\+)/"
          OR h MATCHES "^Q[A-Za-z]+$") AND NOT h MATCHES "/detail/")
        list(APPEND found "<${h}>")
      endif()
    elseif(line MATCHES "^#include \"([^\"]+)\"")
      tarnwick_project_header(${here} ${CMAKE_MATCH_1} inc)
      if(inc)
        tarnwick_scan_includes(${inc} sub)
        list(APPEND found ${sub})
      endif()
    endif()
  endforeach()
  tarnwick_keep(tarnwick_scanned_${file} ${out_var})
endfunction()

function(tarnwick_precompile target)
  if(NOT TARNWICK_PCH)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(LENGTH srcs n)
  if(n LESS 3)
    return()
  endif()
  set(headers "")
  foreach(dir ${ARGN})
    file(GLOB_RECURSE files ${dir}/*.cpp ${dir}/*.h)
    foreach(f ${files})
      tarnwick_scan_includes(${f} found)
      list(APPEND headers ${found})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  if(headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()
