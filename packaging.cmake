# Installing and packaging: a .deb on Linux, a .zip on Windows. Both hold the
# three programs, stripped.
set(CPACK_STRIP_FILES ON)
if(WIN32)
    install(TARGETS booklearn bookinfo booksample DESTINATION .)
    # Windows text: CRLF line ends, whatever the checkout has; the licence
    # named so that a double click opens it.
    configure_file(packaging/README-windows.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY
        NEWLINE_STYLE CRLF)
    configure_file(LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x86_64)
else()
    include(GNUInstallDirs)
    install(TARGETS booklearn bookinfo booksample DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Manual pages and the changelog gzipped as Debian wants them: best
    # compression, no name or time stored, so the package is reproducible.
    set(pages)
    foreach(source IN ITEMS man/booklearn.1 man/bookinfo.1 man/booksample.1 packaging/changelog)
        get_filename_component(name ${source} NAME)
        set(zipped ${CMAKE_BINARY_DIR}/gzipped/${name}.gz)
        add_custom_command(OUTPUT ${zipped}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gzipped
            COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/${source} > ${zipped}
            DEPENDS ${source} VERBATIM)
        list(APPEND pages ${zipped})
    endforeach()
    add_custom_target(gzipped_docs ALL DEPENDS ${pages})
    list(FILTER pages INCLUDE REGEX "\\.1\\.gz$")
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_BINARY_DIR}/gzipped/changelog.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    set(CPACK_GENERATOR DEB)
    # The architecture is dpkg's own, but in a cross build, whose toolchain
    # file names the target's (cmake/aarch64-linux-gnu.cmake: arm64).
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
endif()
set(CPACK_PACKAGE_NAME booklearn)
set(CPACK_PACKAGE_VENDOR "the booklearn developers")
set(CPACK_PACKAGE_CONTACT
    "booklearn developers <booklearn-developers@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "grade every record of a book file by its frequency")
set(CPACK_PACKAGE_DESCRIPTION
    "booklearn asks for three frequency thresholds and rewrites, in place, the
learning value of every 20-byte record of a book file. bookinfo shows a book
and previews thresholds without changing it. booksample makes a book to try
them on.")
set(CPACK_PACKAGE_FILE_NAME_PREFIX booklearn)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
