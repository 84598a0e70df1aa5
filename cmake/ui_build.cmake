# The web interface's own build: type-check and bundle ui/ with its package scripts into this build
# folder's ui-dist/, which the asset table then embeds. Each build folder bundles into its own
# output, so parallel builds (normal, sanitizer, other checkouts' build folders) never write into
# one shared ui/dist. The bundle is remade only when an input below changes.
#
# There is no stand-in interface: a program that silently embedded a wireframe would pass its build
# and look broken to its user. Without node/npm or the installed packages the configuration stops
# and says how to get them (scripts/bootstrap.sh installs both).
#
# Offers: QV_UI_OUT (the bundled folder) and QV_UI_STAMP (the file to depend on).

set(QV_UI_ROOT ${CMAKE_SOURCE_DIR}/ui)
find_program(QV_NPM npm)
find_program(QV_NODE node)
if(NOT QV_NPM OR NOT QV_NODE)
  message(FATAL_ERROR "node and npm are needed to build the interface in ui/; run scripts/bootstrap.sh")
endif()
if(NOT EXISTS ${QV_UI_ROOT}/node_modules/.package-lock.json)
  message(FATAL_ERROR "ui/node_modules is missing; run scripts/bootstrap.sh (it runs npm ci in ui/)")
endif()

file(GLOB_RECURSE QV_UI_INPUTS CONFIGURE_DEPENDS
  ${QV_UI_ROOT}/src/*
  ${QV_UI_ROOT}/public/*)
list(APPEND QV_UI_INPUTS
  ${QV_UI_ROOT}/index.html
  ${QV_UI_ROOT}/package.json
  ${QV_UI_ROOT}/package-lock.json
  ${QV_UI_ROOT}/tsconfig.json
  ${QV_UI_ROOT}/vite.config.ts
  # npm ci rewrites this file: new packages mean a new bundle.
  ${QV_UI_ROOT}/node_modules/.package-lock.json)
# Unit tests are not part of the bundle.
list(FILTER QV_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

set(QV_UI_OUT ${CMAKE_BINARY_DIR}/ui-dist)
set(QV_UI_STAMP ${CMAKE_BINARY_DIR}/ui-dist.stamp)
# "npm run build" is "tsc --noEmit && vite build"; the extra arguments go to vite.
add_custom_command(
  OUTPUT ${QV_UI_STAMP}
  COMMAND ${QV_NPM} run --silent build -- --outDir ${QV_UI_OUT} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_UI_STAMP}
  WORKING_DIRECTORY ${QV_UI_ROOT}
  DEPENDS ${QV_UI_INPUTS}
  COMMENT "Building the interface (ui/) into ${QV_UI_OUT}"
  VERBATIM)
add_custom_target(qv_ui DEPENDS ${QV_UI_STAMP})
