# The command test goes through the real dispatcher and command row.
set(TEST_EXTRA_LINKS tarnwick_lib)
