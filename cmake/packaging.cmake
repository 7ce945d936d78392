# Documentation, the license, and the packages made from the install rules:
# a .deb on Linux, a .zip on Windows.

set(KVR_MAINTAINER "The KALVENOR tools authors <kvr-tools@kalvenor-tools.org>")

# A text file for Windows users: `source` with CR LF line ends, as `name`.
function(kvr_install_windows_text source name)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${PROJECT_BINARY_DIR}/doc/${name} "${text}")
  install(FILES ${PROJECT_BINARY_DIR}/doc/${name} DESTINATION .)
endfunction()

if(WIN32)
  # Written for Windows users: no build, no apt-get, the .exe names,
  # PowerShell's ways.
  kvr_install_windows_text(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                           README.txt)
  kvr_install_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The pages the README links to, where its links find them.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")
  # Debian's machine-readable copyright file carries the license text, each
  # blank line written as " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" license
         "${license}")
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " license "${license}")
  set(KVR_LICENSE_PARAGRAPHS " ${license}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in
                 ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
                 ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
  if(KVR_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
      COMMAND ${KVR_GZIP} -9nc ${PROJECT_BINARY_DIR}/doc/changelog
              > ${PROJECT_BINARY_DIR}/doc/changelog.gz
      DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
      VERBATIM)
    add_custom_target(kvr_changelog ALL
      DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

set(CPACK_PACKAGE_NAME "${KVR_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "The KALVENOR tools authors")
set(CPACK_PACKAGE_CONTACT "${KVR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Renumber, convert, show and load KALVENOR.KVR record data files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Console tools for KALVENOR.KVR, the flat data file of fixed-size records\n"
  "kept by an old MS-DOS program. kvr-renumber numbers the records in file\n"
  "order; kvr-convert turns a file in the earlier 292-byte layout into the\n"
  "current 452-byte one; kvr-dump shows the records as CSV or JSON Lines,\n"
  "and kvr-load writes such records back into the data file.\n"
  "The writing tools replace the data file in one step, so that a\n"
  "crash, a full disk or another program at work beside them never leaves\n"
  "it damaged.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  # The workbook libraries a build loads when asked for a workbook are no
  # library the programs link, which dpkg-shlibdeps would see: the package
  # recommends them (Debian names libfoo.so.N's package libfooN).
  set(kvr_recommended "")
  foreach(soname ${KVR_XLSXWRITER_SONAME} ${KVR_MINIZIP_SONAME}
                 ${KVR_EXPAT_SONAME})
    string(REGEX REPLACE "\\.so\\.([0-9]+)$" "\\1" package "${soname}")
    list(APPEND kvr_recommended "${package}")
  endforeach()
  if(kvr_recommended)
    list(JOIN kvr_recommended ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  endif()
endif()
# The source package: the sources alone, without build folders, packages
# or data files left in the tree.
set(CPACK_SOURCE_IGNORE_FILES
  "/\\\\.git/" "/build/" "/out/" "/\\\\.cache/"
  "\\\\.deb$" "\\\\.zip$" "\\\\.tar\\\\.gz$"
  "\\\\.[Kk][Vv][Rr]$" "\\\\.TMP$" "\\\\.BAK$" "\\\\.BKT$")
include(CPack)
