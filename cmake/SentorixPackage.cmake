# The Debian package of Sentorix, made by CPack's DEB generator from the install rules
# (scripts/package runs it): sentorix_<version>_<arch>.deb with the programs, their data,
# desktop entry, icons, AppStream description and manual pages, and the documents Debian
# wants of every package in /usr/share/doc/sentorix/ (copyright, changelog.gz; the package
# is native, so its changelog is the Debian changelog).
set(SENTORIX_PACKAGE_MAINTAINER "Sentorix maintainers <maintainers@tarnwick.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(SENTORIX_HOMEPAGE "https://sentorix.tarnwick.org")

set(_sentorix_docdir ${CMAKE_INSTALL_DATADIR}/doc/sentorix)
set(_sentorix_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_sentorix_changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "gzip -9n <\"$1\" >\"$2\"" sh ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
            ${_sentorix_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Package changelog"
    VERBATIM)
add_custom_target(sentorix-package-docs ALL DEPENDS ${_sentorix_changelog})
install(FILES packaging/debian/copyright ${_sentorix_changelog} DESTINATION ${_sentorix_docdir})

# CPack installs the project before it packs it; it should not build the tests and benchmarks
# first (scripts/package builds what is installed).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sentorix)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SENTORIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for changes of web pages, FTP and local files")
# Debian's extended description: paragraphs of the control file, wrapped below 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
Sentorix watches a list of documents - web pages and web files over HTTP or
HTTPS, files on FTP servers, local files - fetches them again on request, at
start and periodically, and compares each fetch with the stored one: the whole
content, the number of occurrences of a string, or the text between two
strings. When a document changed or can no longer be fetched it tells the
user with a sound, a blinking tray icon or desktop notification, the changed
page opened in the browser, and an e-mail sent over SMTP by its mailer,
Postavo.
.
The package holds the Qt window (Sentorix), the headless front end for
scripts and scheduled jobs (sentorix-cli) and the mailer (Postavo).]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_SENTORIX_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/SentorixPackageStrip.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SENTORIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SENTORIX_HOMEPAGE})
# The libraries the programs link are found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs use when it is there and do without otherwise: libcanberra (loaded at the
# first sound) and the freedesktop sound theme (its event sound stands in for a missing sound
# file), a notification service (the balloon where there is no tray), xdg-open (documents
# opened in the browser), the certificate authorities of HTTPS documents, and the browser that
# renders the pages a document asks to have rendered before they are compared (without it such
# a document is Unavailable, saying so).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libcanberra0, sound-theme-freedesktop, notification-daemon, xdg-utils, ca-certificates, chromium")
include(CPack)

# The installed programs resolve every symbol at start, so that the relocation table is
# read-only for the whole run (with relro, which the toolchain already gives).
foreach(_program Sentorix Postavo sentorix-cli)
    if(TARGET ${_program})
        target_link_options(${_program} PRIVATE LINKER:-z,now)
    endif()
endforeach()
