# The command tests go through the real dispatcher and command rows.
set(TEST_EXTRA_LINKS tarnwick_lib)
