# Runs one fuzzer briefly, starting from its committed seeds (ctest: <target>-seeds).
#   cmake -DFUZZER=<program> -DSEEDS=<seed folder> -DWORK=<scratch folder> -DOPTIONS="<libFuzzer options>"
#         -P RunSeeds.cmake
# libFuzzer adds new inputs to the first folder it is given, so that is a fresh scratch folder and the
# seeds come second; a crashing input is kept in the scratch folder's parent.
foreach(var FUZZER SEEDS WORK)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "RunSeeds.cmake needs -D${var}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${WORK}" NAME)
get_filename_component(parent "${WORK}" DIRECTORY)
separate_arguments(options UNIX_COMMAND "${OPTIONS}")

execute_process(
    COMMAND "${FUZZER}" ${options} "-artifact_prefix=${parent}/${name}-" "${WORK}" "${SEEDS}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the input that failed is kept as ${parent}/${name}-*")
endif()
