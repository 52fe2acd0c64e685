find_package(OpenSSL REQUIRED)
set(TEST_EXTRA_LINKS OpenSSL::SSL OpenSSL::Crypto)
