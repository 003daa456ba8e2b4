# quorral_add_test(NAME SOURCES ... LIBS ... [ENV ...])
# One GoogleTest executable per behaviour group, registered with CTest.
function(quorral_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorral_testsupport GTest::gtest GTest::gmock GTest::gtest_main quorral_warnings)
    # A test program's files are compiled as one: GoogleTest, Qt and JSON headers are parsed
    # once per program instead of once per file, which is most of the suite's build time.
    # Their helpers live in anonymous namespaces, which GCC would otherwise take for types
    # leaking out of a header once the files are joined.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUORRAL_FIXTURES=${QUORRAL_FIXTURES_DIR};${ARG_ENV}"
        TIMEOUT 600)
endfunction()
