# The front end, compiled into `target` (the shell) under /dist. `npm run build`
# (the type check, then the bundle into frontend/dist) and rcc run only when
# what the build reads changed: the page's sources and tests (the type check
# reads both), its static files, its configuration, its package list and lock
# file. Vite writes every file of dist/ anew and names the bundles by their
# hashes, so its output is not a dependency: the list of files for rcc is taken
# after each build. A tree without npm or without the front end's package file
# serves the end-to-end suite's page instead (or an earlier dist/, when there
# is one), so the harness still has a page to drive.
function(tarnwick_frontend_resources target)
  set(fe ${PROJECT_SOURCE_DIR}/frontend)
  find_program(TARNWICK_NPM npm)
  if(NOT EXISTS ${fe}/package.json OR NOT TARNWICK_NPM)
    set(dist_dir ${fe}/dist)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist_dir}/*)
    if(NOT dist_files)
      set(dist_dir ${PROJECT_SOURCE_DIR}/tests/e2e/page)
      file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist_dir}/*)
    endif()
    qt_add_resources(${target} "frontend_assets" PREFIX "/dist" BASE ${dist_dir} FILES ${dist_files})
    return()
  endif()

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
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/frontend_assets.qrc)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_frontend_assets.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${TARNWICK_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -DDIST=${fe}/dist -DQRC=${qrc} -P ${PROJECT_SOURCE_DIR}/cmake/frontend_qrc.cmake
    COMMAND Qt6::rcc --name frontend_assets --output ${cpp} ${qrc}
    DEPENDS ${inputs} ${listed} ${PROJECT_SOURCE_DIR}/cmake/frontend_qrc.cmake
    WORKING_DIRECTORY ${fe}
    COMMENT "Building the front end (npm run build) and its resource file"
    VERBATIM)
  # rcc's file registers the resources from a static constructor that nothing
  # refers to: its object goes onto the link line of every program that links
  # `target`, as Qt's own resources of a static library do, so no linker drops it.
  add_library(${target}_frontend OBJECT ${cpp})
  set_target_properties(${target}_frontend PROPERTIES AUTOMOC OFF)
  target_link_libraries(${target}_frontend PRIVATE Qt6::Core)
  target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${target}_frontend>)
  add_dependencies(${target} ${target}_frontend)
endfunction()
