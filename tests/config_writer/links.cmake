# The command tests go through the real dispatcher and command rows.
set(TEST_EXTRA_LINKS PkgConfig::TOMLPP PkgConfig::YAMLCPP tarnwick_lib)
