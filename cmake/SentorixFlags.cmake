# One interface target carries the language standard, the warnings and the sanitizers;
# every target of the project links it.
add_library(sentorix_flags INTERFACE)
target_compile_features(sentorix_flags INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(sentorix_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    $<$<BOOL:${SENTORIX_WERROR}>:-Werror>)
target_compile_definitions(sentorix_flags INTERFACE _FILE_OFFSET_BITS=64)

if(SENTORIX_SANITIZE)
    string(REPLACE ";" "," _sentorix_san "${SENTORIX_SANITIZE}")
    target_compile_options(sentorix_flags INTERFACE
        -fsanitize=${_sentorix_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(sentorix_flags INTERFACE -fsanitize=${_sentorix_san})
endif()

# The fuzzing build instruments every library for coverage; only the fuzz targets link the
# libFuzzer driver.
if(SENTORIX_BUILD_FUZZ)
    target_compile_options(sentorix_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Where the installed programs and their data files live, as on any Linux desktop: the programs
# in bin/, their data (the sounds) in share/sentorix/. The programs find their data files
# beside themselves first (a build tree), then in ../share/sentorix (common/DataFolder.h), so
# the two folders must keep that relation.
set(SENTORIX_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(SENTORIX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/sentorix)
file(RELATIVE_PATH _sentorix_data_from_bin /${SENTORIX_INSTALL_BINDIR} /${SENTORIX_INSTALL_DATADIR})
if(NOT _sentorix_data_from_bin STREQUAL "../share/sentorix")
    message(WARNING "The programs look for their data files in ../share/sentorix beside them, "
                    "not in ${_sentorix_data_from_bin}: installed, they will not find their sounds")
endif()
# Installed folders are readable by everyone, whatever the umask of the installing shell.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Headers are included by their path from the top of the tree: "common/TextFile.h".
target_include_directories(sentorix_flags INTERFACE ${PROJECT_SOURCE_DIR})

# A library of the toolkit-free core made of every .cpp file of its folder.
function(sentorix_core_library name)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(_sources)
        add_library(${name} STATIC ${_sources})
        target_link_libraries(${name} PUBLIC sentorix_flags ${ARGN})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE sentorix_flags ${ARGN})
    endif()
endfunction()
