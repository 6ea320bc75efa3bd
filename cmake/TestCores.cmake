# OV_TEST_CORES: the cores this build tree was configured on, which the test command's `ctest -j` counts too. A
# test that runs several processes at once claims its share as PROCESSORS and is told it in its environment, so
# CTest's count stays true; at run time it also keeps to the cores it may use (taskset, a container's limit).
include_guard(GLOBAL)
execute_process(COMMAND nproc OUTPUT_VARIABLE OV_TEST_CORES OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE ov_nproc_failed)
if(ov_nproc_failed OR NOT OV_TEST_CORES MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT OV_TEST_CORES QUERY NUMBER_OF_LOGICAL_CORES)
endif()

# ov_test_cores(<test> <most>): the test runs up to <most> processes at once. It claims that many cores, or all
# the machine has when fewer, as PROCESSORS, and finds the number in OV_TEST_PROCESSORS.
function(ov_test_cores test most)
  set(cores ${OV_TEST_CORES})
  if(cores GREATER most)
    set(cores ${most})
  endif()
  set_property(TEST ${test} PROPERTY PROCESSORS ${cores})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "OV_TEST_PROCESSORS=${cores}")
endfunction()
