# The archive fixtures compress with the libraries behind every ZIP method the
# reader takes.
set(TEST_EXTRA_LINKS z bz2 lzma zstd)
