# The command tests go through the dispatcher; the archive fixtures compress
# with the libraries behind every ZIP method the reader takes.
set(TEST_EXTRA_LINKS tarnwick_lib z bz2 lzma zstd)
