# The front end, compiled into `target` (the shell) under /dist. `npm run build`
# (the type check, then the bundle) writes into this build tree, so each tree
# embeds the page built from its own sources and nothing else writes there.
# The build and rcc run only when what the build reads changed: the page's
# sources and tests (the type check reads both), its static files, its
# configuration, its package list and lock file. Vite writes every file of its
# folder anew and names the bundles by their hashes, so its output is not a
# dependency: the list of files for rcc is taken after each build. Without
# npm the build stops and says how to install it, rather than embed a page
# from elsewhere.
function(tarnwick_frontend_resources target)
  set(fe ${PROJECT_SOURCE_DIR}/frontend)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${fe}/src/* ${fe}/tests/* ${fe}/public/*)
  foreach(f index.html package.json package-lock.json tsconfig.json vite.config.ts)
    if(EXISTS ${fe}/${f})
      list(APPEND inputs ${fe}/${f})
    endif()
  endforeach()
  # A deleted source leaves no newer input behind: the list itself is one,
  # rewritten only when it changes.
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/frontend_inputs.txt)
  file(CONFIGURE OUTPUT ${listed} CONTENT "${inputs}")
  set(dist ${CMAKE_CURRENT_BINARY_DIR}/frontend-dist)
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/frontend_assets.qrc)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_frontend_assets.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    BYPRODUCTS ${dist}/index.html ${qrc}
    COMMAND ${CMAKE_COMMAND} -DFRONTEND=${fe} -DDIST=${dist} -DQRC=${qrc} -P
            ${PROJECT_SOURCE_DIR}/cmake/frontend_build.cmake
    COMMAND Qt6::rcc --name frontend_assets --output ${cpp} ${qrc}
    DEPENDS ${inputs} ${listed} ${PROJECT_SOURCE_DIR}/cmake/frontend_build.cmake
    COMMENT "Building the front end (npm run build) and its resource file"
    VERBATIM)
  # The bundles' names are known only once Vite has written them: the folder as
  # a whole goes with a clean.
  set_property(DIRECTORY APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${dist})
  # rcc's file registers the resources from a static constructor that nothing
  # refers to: its object goes onto the link line of every program that links
  # `target`, as Qt's own resources of a static library do, so no linker drops it.
  add_library(${target}_frontend OBJECT ${cpp})
  set_target_properties(${target}_frontend PROPERTIES AUTOMOC OFF)
  target_link_libraries(${target}_frontend PRIVATE Qt6::Core)
  target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${target}_frontend>)
  add_dependencies(${target} ${target}_frontend)
endfunction()
