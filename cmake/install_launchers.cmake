# Run by `cmake --install` after the files are in place: the link <prefix>/bin/quorvinelda to the
# program in its own folder, and the desktop entry, which starts the program through that link by
# its full path. Paths use the prefix given at install time and land below $DESTDIR when it is set.
# Set before this runs: QV_INSTALL_BINDIR, QV_INSTALL_DATADIR, QV_INSTALL_APP_DIR, QV_APP_ID and
# QV_DESKTOP_ENTRY (the entry's template).

function(qv_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

qv_full_path(bin_dir "${QV_INSTALL_BINDIR}")
qv_full_path(data_dir "${QV_INSTALL_DATADIR}")
qv_full_path(app_dir "${QV_INSTALL_APP_DIR}")
set(link "${bin_dir}/quorvinelda")
if(link MATCHES "[\n\r]")
  message(FATAL_ERROR "the install prefix holds a line break: ${CMAKE_INSTALL_PREFIX}")
endif()

# A relative link, so that a staged install ($DESTDIR) still points at its own program.
file(RELATIVE_PATH target "${bin_dir}" "${app_dir}/quorvinelda")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${bin_dir}")
message(STATUS "Installing: $ENV{DESTDIR}${link} -> ${target}")
file(CREATE_LINK "${target}" "$ENV{DESTDIR}${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${link}")

# Exec takes the link as one quoted argument: inside the quotes ", `, $ and \ are escaped with a
# backslash, then the whole value is escaped as a desktop-entry string (\ doubled) and % doubled
# (a field code otherwise).
set(QV_EXEC "${link}")
foreach(c "\\" "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" QV_EXEC "${QV_EXEC}")
endforeach()
set(QV_EXEC "\"${QV_EXEC}\"")
string(REPLACE "\\" "\\\\" QV_EXEC "${QV_EXEC}")
string(REPLACE "%" "%%" QV_EXEC "${QV_EXEC}")
set(entry "$ENV{DESTDIR}${data_dir}/applications/${QV_APP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${QV_DESKTOP_ENTRY}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
