# YkDecPackaging.cmake: CPack settings for the Debian packages.
#
# `cpack -G DEB` in a configured build directory makes one package per
# install component: ykdec (runtime: the executables and their man pages),
# libykdec1 (libraries: the shared library) and ykdec-dev (development:
# headers, libraries to link, CMake package, pkg-config files, ykdec(3))
# and python3-ykdec (python: the Python module, architecture "all"). All
# are installed under /usr and take their version from the project, the
# others their architecture from dpkg. Included by YkDecInstall.cmake after every
# install rule.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ykdec")
set(CPACK_PACKAGE_VENDOR "YkDec project")
set(CPACK_PACKAGE_CONTACT "${YKDEC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The Debian generator puts a package-wide summary in front of every
# component's description unless the summary is CPack's own default. Each
# component's description below starts with its own summary line, so the
# package-wide one is left at that default on purpose.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(YKDEC_PACKAGE_LONG_DESCRIPTION
    "YkDec is a small console program that lists (l), tests (t) and extracts (e)\n\
archives in the Yk format: solid blocks stored with the Copy method or packed\n\
with RCM, an LZ77 method coded through an adaptive binary range coder.\n\
Every block and file is checked against its CRC-32, and damaged or hostile\n\
archives are reported with a result code instead of being trusted.")
set(CPACK_PACKAGE_DESCRIPTION "${YKDEC_PACKAGE_LONG_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Programs are stripped as Debian packages expect; the static library is
# only ranlib-ed by its install rule, so its symbols stay usable.
set(CPACK_STRIP_FILES ON)

# Only the four components become packages; install rules that name no
# component (none of this project's own) stay out.
set(CPACK_COMPONENTS_ALL runtime libraries development python)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "YkDec programs")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "list, test and extract Yk archives\n${YKDEC_PACKAGE_LONG_DESCRIPTION}\n\
.\n\
This package holds the YkDec program, yk, the tool that makes archives\n\
(yk create), and their manual pages.")
set(CPACK_COMPONENT_LIBRARIES_DISPLAY_NAME "YkDec shared library")
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION
    "shared library for reading Yk archives\n\
The YkDec decoder as a shared library with a C interface: archives opened\n\
from a path, a file descriptor, memory or callbacks; entries listed with\n\
their metadata, extracted and tested; every failure a result code.\n\
.\n\
This package holds libykdec.so.1.")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "YkDec library")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "static library and headers for reading Yk archives\n\
The YkDec decoder as a static library for C++17 and later: archive opening,\n\
the catalogue model and extraction of single files through caller-supplied\n\
streams and allocators, with no dependency beyond the C++ standard library.\n\
.\n\
This package holds the C interface ykdec.h and the C++ header ykdec.hpp,\n\
the link to the shared library, libykdec.a with its headers under\n\
include/ykdec, a CMake package (find_package(YkDec CONFIG), targets\n\
YkDec::ykdec_shared and YkDec::ykdec), ykdec.pc, ykdec-static.pc and ykdec(3).")

set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "YkDec Python module")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python 3 module for reading Yk archives\n\
The ykdec module reads Yk archives from Python through the shared library,\n\
with no compiled code of its own. Its interface follows tarfile and zipfile:\n\
archives opened from a path or a seekable file object, members listed, read\n\
whole or streamed, tested and extracted by the library's safe rules, and\n\
failures raised as exceptions carrying the library's result codes.\n\
.\n\
This package holds the module for the system's python3.")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${YKDEC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_COMPRESSION_TYPE "gzip")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "ykdec")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "ykdec-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libykdec1 (= ${PROJECT_VERSION})")
# The shared library's package is named after its soname, as Debian names
# library packages; it carries a shlibs file for packages built against it.
# The soname's ABI only grows, so a program built against this version runs
# with it and every later one of the same soname: the shlibs line asks for
# "libykdec1 (>= <this version>)", not for this version alone.
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME "libykdec1")
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is refreshed by dpkg's ldconfig trigger, not by calls of
# ldconfig in maintainer scripts; scripts of our own keep CPack from writing
# such calls.
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/debian-libykdec1/triggers"
    "${CMAKE_CURRENT_LIST_DIR}/debian-libykdec1/postinst"
    "${CMAKE_CURRENT_LIST_DIR}/debian-libykdec1/postrm")
# Pure Python: one package for every architecture, byte-compiled when installed.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-ykdec")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE "all")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libykdec1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/debian-python3-ykdec/postinst"
    "${CMAKE_CURRENT_LIST_DIR}/debian-python3-ykdec/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

find_program(YKDEC_DPKG dpkg)
if(YKDEC_DPKG)
  execute_process(COMMAND "${YKDEC_DPKG}" --print-architecture
                  OUTPUT_VARIABLE YKDEC_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE YKDEC_DEB_ARCH_RESULT)
  if(YKDEC_DEB_ARCH_RESULT EQUAL 0 AND YKDEC_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${YKDEC_DEB_ARCH}")
  endif()
endif()

# The runtime package's Depends come from the libraries the executables link
# (the C and C++ runtimes); dpkg-shlibdeps works them out where it exists.
find_program(YKDEC_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(YKDEC_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_LIBRARIES_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
