#pragma once
// Package texts from the page reach npm only after this check, so nothing but
// a registry package can be asked for: no option (leading "-"), no URL, no
// "file:", git or GitHub spec, no local path, no tarball.
#include <string_view>

namespace tarnwick {

// [@scope/]name[@selector]. scope and name: letters, digits, "-", ".", "_",
// "~", not starting with ".", "_" or "-"; scope/name together at most 214
// characters. selector: a version, range or tag (letters, digits, " ", ".",
// "-", "+", "_", "~", "^", "<", ">", "=", "*", "|"), not starting with "-".
bool is_valid_npm_spec(std::string_view spec);

}  // namespace tarnwick
