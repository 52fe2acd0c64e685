set(TEST_EXTRA_LINKS PkgConfig::LIBARCHIVE tarnwick_lib)
