# The command tests go through the real dispatcher and command rows on a real store.
set(TEST_EXTRA_LINKS tarnwick_lib)
