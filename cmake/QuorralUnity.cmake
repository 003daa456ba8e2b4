# quorral_unity_build(TARGET BATCH_SIZE)
# Compiles BATCH_SIZE of the target's files as one unit (0: all of them), so heavy headers
# (Qt Widgets, GoogleTest, JSON) are parsed once per batch instead of once per file.
# GCC takes a file's anonymous-namespace helpers (coroutine frames too) for types leaking out
# of a header once files are joined; the warning says nothing about joined sources.
function(quorral_unity_build target batch)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
