# Runs one fuzz target under libFuzzer for SECONDS from seed 1, starting from
# CORPUS, what it finds kept in SCRATCH (emptied first, so that every run
# tries the same inputs in the same order, and the corpus in the tree is
# never written).
# A crash fails the test; its input is in SCRATCH.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/found)
execute_process(
  COMMAND ${TARGET} -max_total_time=${SECONDS} -seed=1 -print_final_stats=1 -artifact_prefix=${SCRATCH}/
    ${SCRATCH}/found ${CORPUS}
  RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed (${failed}): the input that did it is in ${SCRATCH}")
endif()
