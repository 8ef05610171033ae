# The replaced operator new/delete pair is malloc/free underneath, which g++ cannot see
# through once the operators are inlined.
target_compile_options(bench_${name} PRIVATE -Wno-mismatched-new-delete)
