#pragma once
// A write to a closed pipe or socket must come back as EPIPE, not end the
// program. Children get the default disposition back (the runner resets it).
namespace tarnwick {

void ignore_sigpipe();

}  // namespace tarnwick
