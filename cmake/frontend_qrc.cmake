# cmake -DDIST=<folder> -DQRC=<file> -P frontend_qrc.cmake: writes a resource
# list of every file under DIST, each under its path relative to DIST.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
if(NOT files)
  message(FATAL_ERROR "the front end's build left nothing in ${DIST}")
endif()
list(SORT files)
set(text "<RCC>\n  <qresource prefix=\"/dist\">\n")
foreach(f ${files})
  string(APPEND text "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND text "  </qresource>\n</RCC>\n")
file(WRITE ${QRC} "${text}")
