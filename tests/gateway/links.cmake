set(TEST_EXTRA_LINKS tarnwick_lib)
