# Run by CPack after it installed (and stripped) the programs in its staging folder and before
# it packs them: takes out the sections a stripped program still carries and nobody reads
# (.comment, the compilers' names; .note), as Debian's own packaging does.
file(GLOB_RECURSE _staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(_programs)
foreach(_file ${_staged})
    get_filename_component(_folder ${_file} DIRECTORY)
    get_filename_component(_folder ${_folder} NAME)
    if(_folder STREQUAL "bin")
        list(APPEND _programs ${_file})
    endif()
endforeach()
if(NOT _programs)
    message(FATAL_ERROR "no program in the staging folder ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(
    COMMAND ${CPACK_SENTORIX_STRIP} --remove-section=.comment --remove-section=.note ${_programs}
    RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "strip failed on ${_programs}")
endif()
