# The spool names the file of a long job id after its SHA-256.
find_package(OpenSSL REQUIRED)
target_link_libraries(zelmo_core PRIVATE OpenSSL::Crypto)
