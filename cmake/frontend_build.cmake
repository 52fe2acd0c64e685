# cmake -DFRONTEND=<folder> -DDIST=<folder> -DQRC=<file> -P frontend_build.cmake:
# builds the front end of FRONTEND into DIST (`npm run build`: the type check,
# then Vite's bundle) and writes a resource list of every file under DIST, each
# under its path relative to DIST.
# npm is looked for on PATH alone, as a shell would run it: it is a node script,
# which runs only where node is on PATH too.
find_program(npm npm NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
find_program(node node NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
if(NOT npm OR NOT node OR NOT EXISTS ${FRONTEND}/node_modules)
  message(FATAL_ERROR "The program embeds the front end, which is built with node, npm and the packages "
                      "of frontend/package-lock.json, and one of them is missing: run scripts/setup --run "
                      "(what building and running the program needs; scripts/setup alone installs what the "
                      "tests need as well) and build again.")
endif()
execute_process(COMMAND ${npm} run build --silent -- --outDir ${DIST} WORKING_DIRECTORY ${FRONTEND}
                COMMAND_ERROR_IS_FATAL ANY)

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
