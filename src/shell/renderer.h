#pragma once
// How the windows are drawn. On a machine without a GPU, OpenGL is Mesa's
// software rasterizer: the window's first frame then waits for LLVM to load and
// compile its shaders, and the rasterizer keeps a thread per core and tens of
// MiB for frames that the web engine has already composited in software. There
// the program draws with Qt Quick's own software renderer and without OpenGL.
#include <filesystem>

namespace tarnwick::shell {

// A GPU the desktop can render with: a DRM device or NVIDIA's control node.
bool gpu_device_present(const std::filesystem::path& dev_dir = "/dev");

// Whoever runs the program chose a renderer through Qt's own variables; that
// choice is kept.
bool renderer_chosen_by_environment();

// Before the QApplication is made. Returns whether software rendering was chosen.
bool choose_renderer_before_app(const std::filesystem::path& dev_dir = "/dev");

// Once the QApplication exists: the platform setting it read is dropped again,
// so that the programs started from here (a terminal, a tool) do not inherit it.
void renderer_chosen_after_app();

}  // namespace tarnwick::shell
