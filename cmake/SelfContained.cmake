# The self-contained program a package ships: wxWidgets base, ISA-L, pcre2, zlib, expat, nettle,
# libstdc++ and libgcc linked statically, so that setup (and the uninstall copied from it) starts
# on a machine that has nothing but the C library. libc, libm and the loader stay shared: the GTK
# check loads the machine's own GTK libraries with the machine's own loader.
#
#   cmake -S . -B build-portable -DSETUP_SELF_CONTAINED=ON
#
# Included before find_package(wxWidgets). Debian has no static wxWidgets or ISA-L: they are built
# once per machine from Debian's source packages by scripts/build-static-deps (cached, see there).
# Sets SETUP_ISAL_STATIC_LIB and SETUP_ISAL_INCLUDE_DIR, and presets ISAL_LIBRARY and
# ISAL_INCLUDE_DIR so that a find_library/find_path for ISA-L takes the static copy.

option(SETUP_SELF_CONTAINED "link setup statically against everything but the C library" OFF)
if(CMAKE_VERSION VERSION_LESS 3.19)
    message(FATAL_ERROR "CMake 3.19 or later is needed (cmake_language)")
endif()

# The development build keeps the shared wxWidgets; its system test of a package's program
# builds the self-contained one first, in the subdirectory portable/ (test build.portable).
function(setup_register_portable_build)
    set(portableDir ${CMAKE_BINARY_DIR}/portable)
    add_test(NAME build.portable COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-portable ${portableDir})
    set_tests_properties(build.portable PROPERTIES FIXTURES_SETUP portable TIMEOUT 3600
                                                   LABELS portable)
    # The package preflights and the real roots check the program a package ships: the
    # self-contained one. The label portable names them all (ctest -L portable).
    foreach(test system.test_portable system.test_preflight system.test_roots vm.bookworm)
        if(TEST ${test})
            set_property(TEST ${test} PROPERTY FIXTURES_REQUIRED portable)
            set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "SETUP_PORTABLE_DIR=${portableDir}")
            set_property(TEST ${test} APPEND PROPERTY LABELS portable)
        endif()
    endforeach()
endfunction()

if(NOT SETUP_SELF_CONTAINED)
    cmake_language(DEFER CALL setup_register_portable_build)
    return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/build-static-deps
                OUTPUT_VARIABLE staticPrefixes RESULT_VARIABLE staticResult)
if(NOT staticResult EQUAL 0)
    message(FATAL_ERROR "scripts/build-static-deps failed (see above)")
endif()
string(REGEX MATCH "wx=([^\n]+)" unused "${staticPrefixes}")
set(staticWx "${CMAKE_MATCH_1}")
string(REGEX MATCH "isal=([^\n]+)" unused "${staticPrefixes}")
set(staticIsal "${CMAKE_MATCH_1}")
message(STATUS "Static wxWidgets base: ${staticWx}")
message(STATUS "Static ISA-L: ${staticIsal}")

set(wxWidgets_CONFIG_EXECUTABLE "${staticWx}/bin/wx-config" CACHE FILEPATH "wx-config" FORCE)
set(SETUP_ISAL_STATIC_LIB "${staticIsal}/lib/libisal.a")
set(SETUP_ISAL_INCLUDE_DIR "${staticIsal}/include")
set(ISAL_LIBRARY "${SETUP_ISAL_STATIC_LIB}" CACHE FILEPATH "ISA-L library" FORCE)
set(ISAL_INCLUDE_DIR "${SETUP_ISAL_INCLUDE_DIR}" CACHE PATH "ISA-L headers" FORCE)

# wx-config names the system libraries it needs as -lNAME (-lpcre2-32 -lz -lexpat on x86_64). The
# linker takes the first directory that has either libNAME.so or libNAME.a, so a directory
# searched first that holds only their static archives makes those static while the C library's
# own (libm and the like) stay shared.
execute_process(COMMAND ${wxWidgets_CONFIG_EXECUTABLE} --libs base
                OUTPUT_VARIABLE wxLibs OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCHALL "(^| )-l[^ ]+" wxSystemLibs "${wxLibs}")
list(TRANSFORM wxSystemLibs REPLACE "^ ?-l" "")
list(REMOVE_ITEM wxSystemLibs c m dl pthread rt)
set(staticOnlyDir ${CMAKE_BINARY_DIR}/static-only-libs)
file(REMOVE_RECURSE ${staticOnlyDir})
file(MAKE_DIRECTORY ${staticOnlyDir})
# nettle (the install record's digests) is linked as -lnettle too, and Debian's nettle-dev has
# its static archive.
list(APPEND wxSystemLibs nettle)
foreach(name ${wxSystemLibs})
    set(archive lib${name}.a)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${archive}
                    OUTPUT_VARIABLE archivePath OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${archivePath}")
        message(FATAL_ERROR "no ${archive} (scripts/install-deps.sh installs it)")
    endif()
    file(CREATE_LINK ${archivePath} ${staticOnlyDir}/${archive} SYMBOLIC)
endforeach()
link_directories(BEFORE ${staticOnlyDir})
set(CMAKE_SKIP_BUILD_RPATH ON) # nothing is loaded from the build machine's directories
add_link_options(-static-libstdc++ -static-libgcc)

# The C library compatibility layer: the program starts on glibc 2.17 and later.
include(${CMAKE_CURRENT_LIST_DIR}/GlibcCompat.cmake)

# Linked like setup, the probe of what the compatibility layer keeps working on an older system
# (tests/compat/CompatProbe.cpp); tests/system/test_portable.sh runs it.
function(setup_link_self_contained_targets)
    setup_link_glibc_compat(setup)
    add_executable(compat_probe tests/compat/CompatProbe.cpp)
    target_link_libraries(compat_probe PRIVATE setupcore)
    setup_link_glibc_compat(compat_probe)
    # Every build checks what the programs need of the target machine: only the C library's
    # shared objects, no GLIBC_ symbol version above SETUP_GLIBC_MAX and an ABI note of at most
    # SETUP_KERNEL_ABI_MAX.
    add_custom_target(check_self_contained ALL
                      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-self-contained
                              $<TARGET_FILE:setup> ${SETUP_GLIBC_MAX} ${SETUP_KERNEL_ABI_MAX}
                      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-self-contained
                              $<TARGET_FILE:compat_probe> ${SETUP_GLIBC_MAX} ${SETUP_KERNEL_ABI_MAX}
                      COMMENT "Checking that setup needs only the C library, glibc ${SETUP_GLIBC_MAX}")
    add_dependencies(check_self_contained setup compat_probe)
endfunction()
cmake_language(DEFER CALL setup_link_self_contained_targets)
