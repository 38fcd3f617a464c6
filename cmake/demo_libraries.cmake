# The libraries of the demo's pictures: libpng for the PNG files, FreeType
# and the DejaVu Sans face for their labels. Neither ever reaches the library.
#
# Defines the interface targets demo_png and demo_text, each empty when what
# it needs is missing (the demo then writes no pictures, or pictures without
# labels, and says so), and EGLSUB_DEMO_WITH_PNG / EGLSUB_DEMO_WITH_TEXT.
#
# The host takes the system's packages. The armhf build takes the static
# libraries that scripts/setup.sh unpacked for the target (in
# EGLSUB_ARMHF_DEMO_ROOT, set by cmake/armhf.cmake) and nothing else, so that
# the program needs no library under qemu-arm beyond the C library.

add_library(demo_png INTERFACE)
add_library(demo_text INTERFACE)
set(EGLSUB_DEMO_WITH_PNG OFF)
set(EGLSUB_DEMO_WITH_TEXT OFF)

# One static library of the armhf tree, or a fatal error naming it.
function(eglsub_demo_armhf_library variable name)
    find_library(${variable} NAMES lib${name}.a PATHS ${EGLSUB_ARMHF_DEMO_ROOT}/usr/lib/${EGLSUB_ARMHF_TRIPLE}
                 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endfunction()

if(CMAKE_CROSSCOMPILING)
    set(root ${EGLSUB_ARMHF_DEMO_ROOT})
    foreach(name png16 z freetype brotlidec brotlicommon)
        string(TOUPPER ${name} upper)
        eglsub_demo_armhf_library(EGLSUB_DEMO_ARMHF_${upper} ${name})
    endforeach()
    if(EGLSUB_DEMO_ARMHF_PNG16 AND EGLSUB_DEMO_ARMHF_Z AND EXISTS ${root}/usr/include/png.h)
        target_include_directories(demo_png SYSTEM INTERFACE ${root}/usr/include)
        target_link_libraries(demo_png INTERFACE ${EGLSUB_DEMO_ARMHF_PNG16} ${EGLSUB_DEMO_ARMHF_Z} m)
        set(EGLSUB_DEMO_WITH_PNG ON)
    endif()
    if(EGLSUB_DEMO_WITH_PNG AND EGLSUB_DEMO_ARMHF_FREETYPE AND EGLSUB_DEMO_ARMHF_BROTLIDEC AND
       EGLSUB_DEMO_ARMHF_BROTLICOMMON AND EXISTS ${root}/usr/include/freetype2/ft2build.h)
        target_include_directories(demo_text SYSTEM INTERFACE ${root}/usr/include/freetype2)
        # The order a static link needs: FreeType before what it uses.
        target_link_libraries(demo_text INTERFACE ${EGLSUB_DEMO_ARMHF_FREETYPE} demo_png
                                                  ${EGLSUB_DEMO_ARMHF_BROTLIDEC} ${EGLSUB_DEMO_ARMHF_BROTLICOMMON})
        set(EGLSUB_DEMO_FREETYPE_FOUND ON)
    endif()
    if(NOT EGLSUB_DEMO_WITH_PNG)
        message(STATUS "demo: no armhf libpng in ${root} (scripts/setup.sh unpacks it); the armhf demo writes no pictures")
    endif()
else()
    find_package(PNG)
    if(PNG_FOUND)
        target_link_libraries(demo_png INTERFACE PNG::PNG)
        set(EGLSUB_DEMO_WITH_PNG ON)
    endif()
    find_package(Freetype)
    if(FREETYPE_FOUND)
        target_link_libraries(demo_text INTERFACE Freetype::Freetype)
        set(EGLSUB_DEMO_FREETYPE_FOUND ON)
    endif()
endif()

# The face is the host's file in both builds: qemu-arm reads it through the
# host's file system.
find_file(EGLSUB_DEMO_FONT DejaVuSans.ttf
          PATHS /usr/share/fonts/truetype/dejavu /usr/share/fonts/dejavu /usr/share/fonts/TTF
                /usr/local/share/fonts
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(EGLSUB_DEMO_FREETYPE_FOUND AND EGLSUB_DEMO_FONT)
    target_compile_definitions(demo_text INTERFACE EGLSUB_DEMO_WITH_TEXT=1 EGLSUB_DEMO_FONT="${EGLSUB_DEMO_FONT}")
    set(EGLSUB_DEMO_WITH_TEXT ON)
else()
    message(STATUS "demo: FreeType or DejaVuSans.ttf missing (scripts/setup.sh installs them); pictures carry no labels")
endif()
if(EGLSUB_DEMO_WITH_PNG)
    target_compile_definitions(demo_png INTERFACE EGLSUB_DEMO_WITH_PNG=1)
endif()
