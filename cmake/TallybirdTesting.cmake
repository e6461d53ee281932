# add_tallybird_test(NAME SOURCES <files> [LIBS <targets>] [LABELS unit|x11 [boundary]] [TIMEOUT s])
#
# One test executable per class or behaviour group. `unit` tests run on the offscreen Qt
# platform with no display; `x11` tests share the test run's Xvfb display and take a resource
# lock on it; `wayland` tests (without `unit`) share the test run's headless sway the same way.
# `boundary` marks the bridge and core tests, which the sanitizer build runs; the
# target `boundary_tests` builds exactly those. Every test gets private data, config and home
# folders so it never touches the user's history or settings.
function(add_tallybird_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set(env
        "TALLYBIRD_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp/${name}"
        "TALLYBIRD_CORE_DIR=${TALLYBIRD_CORE_OUTPUT_DIR}")
    if("x11" IN_LIST T_LABELS)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xdisplay)
    elseif("wayland" IN_LIST T_LABELS AND NOT "unit" IN_LIST T_LABELS)
        # The test run's headless compositor: one test at a time owns its clipboard and focus.
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wdisplay)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    else()
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "${env}")
    if("boundary" IN_LIST T_LABELS)
        if(NOT TARGET boundary_tests)
            add_custom_target(boundary_tests)
        endif()
        add_dependencies(boundary_tests ${name})
    endif()
endfunction()
