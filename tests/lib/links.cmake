# The command rows' tests (commands/) build skill archives with the libraries
# behind every ZIP method the reader takes.
set(TEST_EXTRA_LINKS z bz2 lzma zstd)
# parse_binary_file reads a PDF through the helper program.
set(TEST_DEPENDS tarnwick-pdf-text)
