find_package(OpenSSL REQUIRED)
set(TEST_EXTRA_LINKS tarnwick_lib OpenSSL::SSL OpenSSL::Crypto)
