#pragma once
// Package texts from a page or a server reach npm only after this check, so
// nothing but a registry package can be asked for: no option (leading "-"), no
// URL, no "file:", git or GitHub spec, no local path or folder (npm reads a
// spec starting with "." or "~/" as one), no tarball.
#include <string_view>

namespace tarnwick {

// [@scope/]name[@selector].
// scope and name: a registry's name as npm publishes it: lower case letters,
// digits, "-", ".", "_", the first a letter or a digit; not "node_modules" or
// "favicon.ico"; a name (not a scope) not ending in ".tgz", ".tar" or
// ".tar.gz", which npm takes for a local archive; scope/name together at most
// 214 bytes.
// selector: a version, range or tag (letters, digits, " ", ".", "-", "+",
// "_", "~", "^", "<", ">", "=", "*", "|"), not starting with "-" or "." and
// not ending in an archive's extension.
bool is_valid_npm_spec(std::string_view spec);

}  // namespace tarnwick
