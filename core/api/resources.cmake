# The back-end client: Boost.Asio/Beast sockets with OpenSSL for TLS, Boost.URL to take the
# configured addresses apart.
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
target_link_libraries(zelmo_core PUBLIC OpenSSL::SSL OpenSSL::Crypto Boost::url)
if(WIN32)
  target_link_libraries(zelmo_core PUBLIC crypt32)
endif()
