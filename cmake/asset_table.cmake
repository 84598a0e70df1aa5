# The embedded interface: a build step turns the built interface folder into a compressed asset
# table that is linked into the program. The folder is the interface's bundle that ui_build.cmake
# makes in this build folder; the table is remade whenever the bundle is.

pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(OpenSSL REQUIRED)

target_link_libraries(qv_app PUBLIC PkgConfig::BROTLI OpenSSL::Crypto)

# The generator: the same table builder the program's tests use, without the rest of the core.
add_executable(qv_asset_table_gen
  ${CMAKE_SOURCE_DIR}/tools/build/asset_table_gen.cpp
  ${CMAKE_SOURCE_DIR}/src/app/asset_table_builder.cpp
  ${CMAKE_SOURCE_DIR}/src/app/asset_hash.cpp
  ${CMAKE_SOURCE_DIR}/src/core/text_util.cpp)
target_include_directories(qv_asset_table_gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qv_asset_table_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

include(${CMAKE_CURRENT_LIST_DIR}/ui_build.cmake)
set(QV_UI_SOURCE ${QV_UI_OUT})

set(QV_ASSET_OUT ${CMAKE_BINARY_DIR}/generated/interface_assets)
add_custom_command(
  OUTPUT ${QV_ASSET_OUT}.cpp ${QV_ASSET_OUT}.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND qv_asset_table_gen --out ${QV_ASSET_OUT} --function embedded_interface
          --source ${QV_UI_SOURCE}
  DEPENDS qv_asset_table_gen ${QV_UI_STAMP}
  COMMENT "Building the embedded interface table from ${QV_UI_SOURCE}"
  VERBATIM)
set_source_files_properties(${QV_ASSET_OUT}.cpp PROPERTIES OBJECT_DEPENDS ${QV_ASSET_OUT}.bin)
add_library(qvassets STATIC ${QV_ASSET_OUT}.cpp)
target_include_directories(qvassets PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The table defines embedded_interface(), which the application context references.
target_link_libraries(qv_app PUBLIC qvassets)
