# The application's icon and desktop entry, installed beside the program of a version folder:
# share/icons/hicolor/scalable/apps/app.lumetra.Lumetra.svg and
# share/applications/app.lumetra.Lumetra.desktop, whose Exec is the installed bin/lumetra.
# scripts/install-user.sh copies both into the user's XDG data folders, the entry's Exec then
# pointing at the `current` link so an update needs no new entry.

set(LUMETRA_APP_ID "app.lumetra.Lumetra")
get_filename_component(lumetra_data_dir "${CMAKE_CURRENT_LIST_DIR}/../data" ABSOLUTE)
set(LUMETRA_ICON_SVG "${lumetra_data_dir}/icons/hicolor/scalable/apps/${LUMETRA_APP_ID}.svg")
set(LUMETRA_DESKTOP_TEMPLATE "${lumetra_data_dir}/applications/${LUMETRA_APP_ID}.desktop.in")
# GTK names an X11 window's class after the program's name with its first letter raised; the
# desktop matches StartupWMClass against it to put the window under the entry.
set(LUMETRA_WM_CLASS "Lumetra")

function(lumetra_install_desktop_files)
  install(FILES "${LUMETRA_ICON_SVG}" DESTINATION share/icons/hicolor/scalable/apps)
  # Exec names the installed program, known only at install time (--prefix).
  install(CODE "
    set(LUMETRA_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/lumetra\")
    set(LUMETRA_WM_CLASS \"${LUMETRA_WM_CLASS}\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${LUMETRA_APP_ID}.desktop\")
    message(STATUS \"Installing: \${entry}\")
    configure_file(\"${LUMETRA_DESKTOP_TEMPLATE}\" \"\${entry}\" @ONLY)
  ")
endfunction()
