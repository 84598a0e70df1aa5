# The embedded interface: a build step turns the built interface folder into a compressed asset
# table that is linked into the program. The interface's own build (ui/dist) is used when it exists;
# until then the small stand-in interface in ui-placeholder/ is.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(OpenSSL REQUIRED)

target_link_libraries(qvcore PUBLIC PkgConfig::BROTLI OpenSSL::Crypto)

# The generator: the same table builder the program's tests use, without the rest of the core.
add_executable(qv_asset_table_gen
  ${CMAKE_SOURCE_DIR}/tools/build/asset_table_gen.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/asset_table_builder.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/asset_hash.cpp
  ${CMAKE_SOURCE_DIR}/src/lib/text_util.cpp)
target_include_directories(qv_asset_table_gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qv_asset_table_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(QV_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(QV_UI_PLACEHOLDER ${CMAKE_SOURCE_DIR}/ui-placeholder)
# CONFIGURE_DEPENDS: a ui/dist that appears (or changes its file list) later re-runs the
# configuration, which then switches the table over to it.
file(GLOB_RECURSE QV_UI_DIST_FILES CONFIGURE_DEPENDS ${QV_UI_DIST}/*)
file(GLOB_RECURSE QV_UI_PLACEHOLDER_FILES CONFIGURE_DEPENDS ${QV_UI_PLACEHOLDER}/*)
if(EXISTS ${QV_UI_DIST}/index.html)
  set(QV_UI_SOURCE ${QV_UI_DIST})
  set(QV_UI_FILES ${QV_UI_DIST_FILES})
else()
  set(QV_UI_SOURCE ${QV_UI_PLACEHOLDER})
  set(QV_UI_FILES ${QV_UI_PLACEHOLDER_FILES})
endif()
message(STATUS "Embedded interface from ${QV_UI_SOURCE}")

set(QV_ASSET_OUT ${CMAKE_BINARY_DIR}/generated/interface_assets)
add_custom_command(
  OUTPUT ${QV_ASSET_OUT}.cpp ${QV_ASSET_OUT}.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND qv_asset_table_gen --out ${QV_ASSET_OUT} --function embedded_interface
          --source ${QV_UI_SOURCE}
  DEPENDS qv_asset_table_gen ${QV_UI_FILES}
  COMMENT "Building the embedded interface table from ${QV_UI_SOURCE}"
  VERBATIM)
set_source_files_properties(${QV_ASSET_OUT}.cpp PROPERTIES OBJECT_DEPENDS ${QV_ASSET_OUT}.bin)
add_library(qvassets STATIC ${QV_ASSET_OUT}.cpp)
target_include_directories(qvassets PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The table defines embedded_interface(), which the core's context builder references.
target_link_libraries(qvcore PUBLIC qvassets)
