# YkDecInstall.cmake: install rules, the CMake package config, the pkg-config
# file and the Debian packages.
#
# Three install components: `runtime` (the YkDec and yk executables and
# their man pages), `libraries` (the shared library libykdec.so.1) and
# `development` (the static library, the headers meant for users, the CMake
# package, the pkg-config files and ykdec(3)); each also carries its
# package's copyright file and changelog. The headers keep the src/
# folder layout under include/ykdec/, and include/ is the one folder a
# consumer puts on its include path: ykdec.h and ykdec.hpp at its top, every
# C++ header as <ykdec/archive/archive_open.h>, and nothing under a bare
# io/, crc/ or archive/ name. Inside the tree the headers include each other
# as "io/result_code.h"; the installed copies say "ykdec/io/result_code.h".
# cpack -G DEB turns the components into the packages ykdec, libykdec1 and
# ykdec-dev.
# Included once, at the end of the top-level CMakeLists.txt, after every
# target exists.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(YKDEC_PACKAGE_MAINTAINER "YkDec maintainers <maintainers@ykdec.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(YKDEC_CMAKE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/YkDec")
set(YKDEC_HEADER_INSTALL_DIR "${CMAKE_INSTALL_INCLUDEDIR}/ykdec")

# ---------------------------------------------------------------------------
# Executables and man pages
# ---------------------------------------------------------------------------

foreach(program IN ITEMS YkDec yk)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)
  else()
    message(WARNING "target ${program} does not exist yet; it is left out of the install")
  endif()
endforeach()

# Manual pages and the package documents are installed compressed, as Debian
# wants them: gzip -9n stores neither a name nor a time, so the same sources
# give the same bytes. They are made at configure time; a changed source runs
# the configure step again. Without gzip the man pages go out uncompressed.
find_program(YKDEC_GZIP gzip)
set(YKDEC_GENERATED_DOCS "${PROJECT_BINARY_DIR}/docs")

# ykdec_compressed(<source> <output variable>): a gzip -9n copy of <source>
# under the build tree; the variable names it (or <source> without gzip).
function(ykdec_compressed source out_var)
  if(NOT YKDEC_GZIP)
    set(${out_var} "${source}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name "${source}" NAME)
  configure_file("${source}" "${YKDEC_GENERATED_DOCS}/${name}" COPYONLY)
  execute_process(COMMAND "${YKDEC_GZIP}" -9nf "${YKDEC_GENERATED_DOCS}/${name}"
                  RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip -9n of ${source} failed")
  endif()
  set(${out_var} "${YKDEC_GENERATED_DOCS}/${name}.gz" PARENT_SCOPE)
endfunction()

foreach(page IN ITEMS YkDec.1 yk.1)
  ykdec_compressed("${PROJECT_SOURCE_DIR}/man/${page}" installed_page)
  install(FILES "${installed_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT runtime)
endforeach()

# Each package's documents: the licence as a machine-readable copyright file
# and the changelog, under share/doc/<package name>.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" ykdec_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ykdec_license_line "${ykdec_license}")
set(YKDEC_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" ykdec_license_terms "${ykdec_license}")
string(STRIP "${ykdec_license_terms}" ykdec_license_terms)
# Continuation lines of the field start with a blank; an empty line is " .".
string(REGEX REPLACE "\n\n" "\n.\n" ykdec_license_terms "${ykdec_license_terms}")
string(REGEX REPLACE "\n" "\n " YKDEC_LICENSE_TERMS " ${ykdec_license_terms}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in" "${YKDEC_GENERATED_DOCS}/copyright" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian-changelog.in" "${YKDEC_GENERATED_DOCS}/changelog" @ONLY)
ykdec_compressed("${YKDEC_GENERATED_DOCS}/changelog" ykdec_changelog)
foreach(component_package IN ITEMS "runtime;ykdec" "libraries;libykdec1" "development;ykdec-dev"
                                   "python;python3-ykdec")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES "${YKDEC_GENERATED_DOCS}/copyright" "${ykdec_changelog}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endforeach()

# ---------------------------------------------------------------------------
# Library and headers
# ---------------------------------------------------------------------------

# The headers a user of the library needs: the stream and allocator
# interfaces, CRC-32, the catalogue model, archive opening and extraction,
# the entry metadata, the parallel block reader and the tree restoring.
# archive_open.h uses the header cursor, so header_reader.h comes along, and
# the parallel reader's streamed blocks bring the block-streaming interface
# (codec/block_stream.h, codec/far_history.h, stream/member_check.h). The rest
# of the codec and the readers' internals stay inside the library. Every header here
# must include only headers of this list (.ci/package-check.sh checks it).
set(YKDEC_PUBLIC_HEADERS
    io/result_code.h
    io/allocator.h
    io/in_stream.h
    io/file_in_stream.h
    crc/crc32.h
    archive/catalogue.h
    archive/header_reader.h
    archive/property_sink.h
    archive/archive_open.h
    extract/extract_file.h
    meta/entry_metadata.h
    codec/far_history.h
    codec/block_stream.h
    stream/member_check.h
    parallel/system_resources.h
    parallel/allocator_array.h
    parallel/streamed_block.h
    parallel/block_reader.h
    restore/path_rules.h
    restore/tree_writer.h
    restore/restore_plan.h)

# The installed copies, made at configure time (a changed header configures
# again): each include of a library folder gains the ykdec/ prefix.
set(YKDEC_INSTALLED_HEADERS "${PROJECT_BINARY_DIR}/installed-headers")
set(public_folders "")
foreach(header IN LISTS YKDEC_PUBLIC_HEADERS)
  string(REGEX MATCH "^[^/]+" folder "${header}")
  list(APPEND public_folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES public_folders)
list(JOIN public_folders "|" public_folder_pattern)
foreach(header IN LISTS YKDEC_PUBLIC_HEADERS)
  set(source "${PROJECT_SOURCE_DIR}/src/${header}")
  if(NOT EXISTS "${source}")
    # Only while the tree is being built up; the package check then fails on
    # the header that includes it.
    message(WARNING "public header src/${header} does not exist yet; it is left out of the install")
    continue()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(REGEX REPLACE "#include \"(${public_folder_pattern})/" "#include \"ykdec/\\1/" text "${text}")
  set(copy "${YKDEC_INSTALLED_HEADERS}/${header}")
  set(old "")
  if(EXISTS "${copy}")
    file(READ "${copy}" old)
  endif()
  if(NOT old STREQUAL text)  # an unchanged copy keeps its time
    file(WRITE "${copy}" "${text}")
  endif()
  get_filename_component(header_dir "${header}" DIRECTORY)
  install(FILES "${copy}"
          DESTINATION "${YKDEC_HEADER_INSTALL_DIR}/${header_dir}" COMPONENT development)
endforeach()

# The library is built as C++20, but its public headers need no more than
# C++17 (inline variables, [[nodiscard]]); consumers of the target get that.
# .ci/package-check.sh compiles every installed header as C++17.
target_compile_features(ykdec INTERFACE cxx_std_17)

# The warning set is a build-only requirement, but a static library carries
# its private link items into its export as $<LINK_ONLY:...>. Wrapping that
# item in BUILD_INTERFACE keeps the tree's build as it is and leaves the
# warning target out of the installed package.
get_target_property(ykdec_interface_links ykdec INTERFACE_LINK_LIBRARIES)
if(ykdec_interface_links)
  set(ykdec_exported_links "")
  foreach(item IN LISTS ykdec_interface_links)
    if(item STREQUAL "$<LINK_ONLY:ykdec_warnings>")
      set(item "$<BUILD_INTERFACE:${item}>")
    endif()
    list(APPEND ykdec_exported_links "${item}")
  endforeach()
  set_property(TARGET ykdec PROPERTY INTERFACE_LINK_LIBRARIES "${ykdec_exported_links}")
endif()

install(TARGETS ykdec EXPORT YkDecTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT development
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# The C interface: ykdec.h and ykdec.hpp at the top of the include folder,
# and the shared library. Its runtime files (libykdec.so.1, the file it
# names) are the `libraries` component; the link libykdec.so that a build
# asks for with -lykdec belongs to `development`.
install(FILES "${PROJECT_SOURCE_DIR}/src/capi/ykdec.h" "${PROJECT_SOURCE_DIR}/src/capi/ykdec.hpp"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development)
install(TARGETS ykdec_shared EXPORT YkDecTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT libraries
                NAMELINK_COMPONENT development
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
ykdec_compressed("${PROJECT_SOURCE_DIR}/man/ykdec.3" installed_page)
install(FILES "${installed_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man3" COMPONENT development)

install(EXPORT YkDecTargets NAMESPACE YkDec:: FILE YkDecTargets.cmake
        DESTINATION "${YKDEC_CMAKE_INSTALL_DIR}" COMPONENT development)

configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/YkDecConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/YkDecConfig.cmake"
                              INSTALL_DESTINATION "${YKDEC_CMAKE_INSTALL_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/YkDecConfigVersion.cmake"
                                 VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/YkDecConfig.cmake"
              "${PROJECT_BINARY_DIR}/YkDecConfigVersion.cmake"
        DESTINATION "${YKDEC_CMAKE_INSTALL_DIR}" COMPONENT development)

# ykdec.pc is the C interface over the shared library; ykdec-static.pc the
# static C++ library with its internal headers. Both find their prefix from
# their own location, so one file serves a
# DESTDIR staging tree, a --prefix install and the .deb (installed under /usr
# whatever prefix the build was configured with).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(YKDEC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(YKDEC_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(YKDEC_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH YKDEC_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" YKDEC_PC_UP "${YKDEC_PC_UP}")
  set(YKDEC_PC_PREFIX "\${pcfiledir}/${YKDEC_PC_UP}")
  set(YKDEC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(YKDEC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/ykdec.pc.in" "${PROJECT_BINARY_DIR}/ykdec.pc" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/ykdec-static.pc.in" "${PROJECT_BINARY_DIR}/ykdec-static.pc"
               @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/ykdec.pc" "${PROJECT_BINARY_DIR}/ykdec-static.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)

# ---------------------------------------------------------------------------
# The Python module
# ---------------------------------------------------------------------------

# Component `python` (package python3-ykdec): the pure-Python module, which
# loads libykdec.so.1 at run time. The default folder is where Debian's
# python3 looks for packages of the system.
set(YKDEC_PYTHON_INSTALL_DIR "lib/python3/dist-packages"
    CACHE STRING "Folder of the Python module, below the install prefix")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/python/ykdec" DESTINATION "${YKDEC_PYTHON_INSTALL_DIR}"
        COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
# Its metadata, so that importlib.metadata and pip see the installed version
# (pip leaves a package without RECORD to the system's package manager).
set(ykdec_dist_info "${PROJECT_BINARY_DIR}/python/ykdec-${PROJECT_VERSION}.dist-info")
file(WRITE "${ykdec_dist_info}/METADATA"
     "Metadata-Version: 2.1\nName: ykdec\nVersion: ${PROJECT_VERSION}\n"
     "Summary: Read Yk archives through the ykdec shared library\nRequires-Python: >=3.8\n")
file(WRITE "${ykdec_dist_info}/top_level.txt" "ykdec\n")
install(DIRECTORY "${ykdec_dist_info}" DESTINATION "${YKDEC_PYTHON_INSTALL_DIR}" COMPONENT python)

include("${CMAKE_CURRENT_LIST_DIR}/YkDecPackaging.cmake")
