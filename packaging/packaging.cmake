# Installation and the Debian package.
#
# Linux layout (prefix /usr for the package, /usr/local by default):
#   lib/kestu-video-encoder/   the application folder: the executable, its
#                              version file and window icon, and links to the
#                              system's ffmpeg, ffprobe and ffplay
#   bin/kestu-video-encoder    a relative link to the executable; the program
#                              resolves it and finds its folder above
#   share/applications, share/metainfo, share/icons/hicolor: menu entry,
#                              AppStream data and icons
#   share/man/man1, share/doc/kestu-video-encoder: manual pages, copyright
#                              and changelog (as Debian wants them, gzip -9n)
#
#   cmake --install build [--prefix DIR]
#   (cd build && cpack -G DEB)

include(GNUInstallDirs)

set(KESTU_APP_ID "com.kestu.videoencoder")
# Private programs go directly below lib/ (as Debian places them), never in
# a multiarch library folder.
set(KESTU_INSTALL_APP_DIR "lib/kestu-video-encoder" CACHE STRING
    "Application folder below the installation prefix")
set(KESTU_INSTALL_TOOL_DIR "/usr/bin" CACHE PATH
    "Folder of the installed FFmpeg tools that the application folder links to (Debian's ffmpeg)")
set(KESTU_PACKAGE_MAINTAINER "Kestu <packages@kestu.invalid>" CACHE STRING
    "Maintainer named in the Debian package")

set(_stage "${CMAKE_BINARY_DIR}/packaging")

if(UNIX AND NOT APPLE)
  install(TARGETS kestu-video-encoder kestu-encode RUNTIME DESTINATION "${KESTU_INSTALL_APP_DIR}")
  install(FILES "${KESTU_VERSION_FILE}"
                "${PROJECT_SOURCE_DIR}/resources/icon.png"
          DESTINATION "${KESTU_INSTALL_APP_DIR}")

  # The help page opened by Help and F1, from disk.
  install(FILES "${PROJECT_SOURCE_DIR}/docs/help.html" DESTINATION "${KESTU_INSTALL_APP_DIR}")

  # Links to the system's tools, made when installing: relative where the
  # tools' folder lies below the prefix (the package: ../../bin/ffmpeg), so
  # that the tree holds no absolute link; absolute elsewhere.
  install(CODE "
    set(_app_dir \"\${CMAKE_INSTALL_PREFIX}/${KESTU_INSTALL_APP_DIR}\")
    set(_tools \"${KESTU_INSTALL_TOOL_DIR}\")
    if(_tools MATCHES \"^\${CMAKE_INSTALL_PREFIX}/\")
      file(RELATIVE_PATH _tools \"\${_app_dir}\" \"${KESTU_INSTALL_TOOL_DIR}\")
    endif()
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${_app_dir}\")
    foreach(_tool ffmpeg ffprobe ffplay)
      set(_link \"\$ENV{DESTDIR}\${_app_dir}/\${_tool}\")
      message(STATUS \"Installing: \${_link} -> \${_tools}/\${_tool}\")
      file(REMOVE \"\${_link}\")
      file(CREATE_LINK \"\${_tools}/\${_tool}\" \"\${_link}\" SYMBOLIC)
    endforeach()
  ")

  file(MAKE_DIRECTORY "${_stage}/bin")
  # Both programs are commands: the window and the command line.
  foreach(_program kestu-video-encoder kestu-encode)
    file(RELATIVE_PATH _exe_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}"
         "/prefix/${KESTU_INSTALL_APP_DIR}/${_program}")
    file(CREATE_LINK "${_exe_from_bin}" "${_stage}/bin/${_program}" SYMBOLIC)
    install(FILES "${_stage}/bin/${_program}" DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endforeach()

  configure_file("${CMAKE_CURRENT_LIST_DIR}/linux/${KESTU_APP_ID}.metainfo.xml.in"
                 "${_stage}/${KESTU_APP_ID}.metainfo.xml" @ONLY)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/linux/${KESTU_APP_ID}.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${_stage}/${KESTU_APP_ID}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  install(FILES "${PROJECT_SOURCE_DIR}/resources/icon.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps"
          RENAME "${KESTU_APP_ID}.png")
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/linux/${KESTU_APP_ID}.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
  foreach(_size 128 256)
    install(FILES "${CMAKE_CURRENT_LIST_DIR}/linux/icons/icon-${_size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps"
            RENAME "${KESTU_APP_ID}.png")
  endforeach()

  # Manual pages and the changelog, compressed as Debian wants them: the
  # highest level, no name or time stamp inside.
  execute_process(COMMAND date -u -d "${KESTU_RELEASE_DATE} 12:00:00" -R
                  OUTPUT_VARIABLE KESTU_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/linux/changelog.in" "${_stage}/changelog" @ONLY)
  set(_compressed)
  foreach(_page kestu-video-encoder.1 kestu-encode.1)
    add_custom_command(OUTPUT "${_stage}/${_page}.gz"
      COMMAND gzip -9n -c "${CMAKE_CURRENT_LIST_DIR}/linux/${_page}" > "${_stage}/${_page}.gz"
      DEPENDS "${CMAKE_CURRENT_LIST_DIR}/linux/${_page}" VERBATIM)
    list(APPEND _compressed "${_stage}/${_page}.gz")
    install(FILES "${_stage}/${_page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  endforeach()
  add_custom_command(OUTPUT "${_stage}/changelog.gz"
    COMMAND gzip -9n -c "${_stage}/changelog" > "${_stage}/changelog.gz"
    DEPENDS "${_stage}/changelog" VERBATIM)
  list(APPEND _compressed "${_stage}/changelog.gz")
  add_custom_target(kestu_package_docs ALL DEPENDS ${_compressed})
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/linux/copyright" "${_stage}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/kestu-video-encoder")
else()
  # Elsewhere the application folder is the installation folder itself, with
  # copies of the tools found at configure time.
  install(TARGETS kestu-video-encoder RUNTIME DESTINATION . BUNDLE DESTINATION .)
  install(TARGETS kestu-encode RUNTIME DESTINATION .)
  install(FILES "${KESTU_VERSION_FILE}"
                "${PROJECT_SOURCE_DIR}/resources/icon.png"
                "${PROJECT_SOURCE_DIR}/docs/help.html" DESTINATION .)
  foreach(_tool FFMPEG FFPROBE FFPLAY)
    if(KESTU_${_tool}_PROGRAM)
      install(PROGRAMS "${KESTU_${_tool}_PROGRAM}" DESTINATION .)
    endif()
  endforeach()
endif()

set(CPACK_PACKAGE_NAME "kestu-video-encoder")
set(CPACK_PACKAGE_VENDOR "Kestu")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch video encoder using the FFmpeg tools")
# Lines of at most 80 characters, as the package's long description wants.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Re-encodes whole folders of video through the FFmpeg command-line tools,\n"
       "with a queue, progress, pause and resume, retries, a history of results,\n"
       "preset profiles, clip and trim, upscaling and colour themes.")
set(CPACK_PACKAGE_CONTACT "${KESTU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VENDOR_BASE_URL}/about/")
# Library packages (Qt 6, libzip, the C++ runtime) come from dpkg-shlibdeps;
# the tools and the Qt platform plugins are run or loaded, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins")
include(CPack)
