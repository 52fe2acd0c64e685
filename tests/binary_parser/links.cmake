find_package(ZLIB REQUIRED)
set(TEST_EXTRA_LINKS ZLIB::ZLIB)
# extract_pdf_text reads through the helper program.
set(TEST_DEPENDS tarnwick-pdf-text)
