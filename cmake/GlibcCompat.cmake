# The C library compatibility layer of the self-contained program (src/compat/): linked on the
# build machine's glibc, the program starts on every glibc from SETUP_GLIBC_MAX on and tells, in
# its ABI note, that it runs on Linux from SETUP_KERNEL_ABI_MAX on. Included by SelfContained.cmake
# only; the development build links against the build machine's glibc as it is.
#
#   setup_link_glibc_compat(TARGET)   links TARGET with the layer
#
# What the layer does, symbol by symbol: src/compat/Wraps.def and the files it names.

set(SETUP_GLIBC_MAX "2.17" CACHE STRING "the highest GLIBC_ symbol version the self-contained setup may use")
set(SETUP_KERNEL_ABI_MAX "2.6.32" CACHE STRING "the highest kernel version its ABI note may name")

enable_language(ASM)

# One --wrap per name of the table, read through the preprocessor so that only the current
# processor's entries count.
set(compatTable ${CMAKE_SOURCE_DIR}/src/compat/Wraps.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${compatTable})
execute_process(COMMAND ${CMAKE_C_COMPILER} -E -P -x c "-DSHIM(name)=--wrap=name"
                        "-DJUMP(name,target,version)=--wrap=name" ${compatTable}
                OUTPUT_VARIABLE compatWraps RESULT_VARIABLE compatResult)
if(NOT compatResult EQUAL 0)
    message(FATAL_ERROR "cannot read ${compatTable}")
endif()
string(REGEX MATCHALL "--wrap=[A-Za-z0-9_]+" compatWraps "${compatWraps}")
list(TRANSFORM compatWraps PREPEND "-Wl,")

# The start files with the ABI note of SETUP_KERNEL_ABI_MAX (a note of type NT_GNU_ABI_TAG: OS 0,
# Linux, then the three version numbers), where gcc -B finds them before its own.
set(compatStartDir ${CMAKE_BINARY_DIR}/compat-start-files)
file(MAKE_DIRECTORY ${compatStartDir})
execute_process(COMMAND ${Python3_EXECUTABLE} -c
    "import struct,sys; v=[int(p) for p in sys.argv[2].split('.')]; open(sys.argv[1],'wb').write(struct.pack('<III4s4I',4,16,1,b'GNU',0,*v))"
    ${compatStartDir}/abi-tag.bin ${SETUP_KERNEL_ABI_MAX} RESULT_VARIABLE noteResult)
if(NOT noteResult EQUAL 0)
    message(FATAL_ERROR "cannot write the ABI note for ${SETUP_KERNEL_ABI_MAX}")
endif()
find_program(OBJCOPY objcopy REQUIRED)
foreach(startFile Scrt1.o crt1.o)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${startFile}
                    OUTPUT_VARIABLE startPath OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${OBJCOPY} --update-section .note.ABI-tag=${compatStartDir}/abi-tag.bin
                            ${startPath} ${compatStartDir}/${startFile}
                    RESULT_VARIABLE copyResult)
    if(NOT copyResult EQUAL 0)
        message(FATAL_ERROR "cannot rewrite the ABI note of ${startPath}")
    endif()
endforeach()

function(setup_link_glibc_compat target)
    # Made at the first use, so that it is compiled with the warnings of every other target.
    if(NOT TARGET setup_compat)
        add_library(setup_compat OBJECT
            src/compat/FindObject.c
            src/compat/Shims.c
            src/compat/StartUp.c
            src/compat/Trampolines.S)
        target_include_directories(setup_compat PRIVATE src)
        set_target_properties(setup_compat PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:setup_compat>)
    # Before glibc 2.34 the old thread and dlopen functions the trampolines go to live in these
    # two; since, they are stubs. Named as files: their .so names are gone from the build machine.
    target_link_options(${target} PRIVATE ${compatWraps} -B${compatStartDir}/
                        LINKER:--push-state,--no-as-needed -l:libpthread.so.0 -l:libdl.so.2
                        LINKER:--pop-state)
endfunction()
