#include "shell/renderer.h"

#include <stdlib.h>

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <system_error>

namespace tarnwick::shell {

namespace {

constexpr char kGlIntegration[] = "QT_XCB_GL_INTEGRATION";
bool gl_integration_set_here = false;
QtMessageHandler previous_handler = nullptr;

// Without OpenGL, Qt still tries the context that the web engine asks it to
// share, and says so on every start: the expected outcome of the choice, not a
// fault. (The web engine's own "No suitable graphics backend found" is written
// by its logging, past Qt's handler.)
void drop_expected_gl_notices(QtMsgType type, const QMessageLogContext& context,
                              const QString& text) {
  if (type == QtWarningMsg &&
      text.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context")))
    return;
  if (previous_handler) previous_handler(type, context, text);
}

bool env_set(const char* name) {
  const char* v = ::getenv(name);
  return v && *v;
}

}  // namespace

bool gpu_device_present(const std::filesystem::path& dev_dir) {
  std::error_code ec;
  if (std::filesystem::exists(dev_dir / "nvidiactl", ec)) return true;
  for (std::filesystem::directory_iterator it(dev_dir / "dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") || name.starts_with("card")) return true;
  }
  return false;
}

bool renderer_chosen_by_environment() {
  return env_set("QT_QUICK_BACKEND") || env_set("QSG_RHI_BACKEND") || env_set(kGlIntegration);
}

bool choose_renderer_before_app(const std::filesystem::path& dev_dir) {
  if (renderer_chosen_by_environment() || gpu_device_present(dev_dir)) return false;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Read by the platform plugin while the QApplication is made; without it Qt
  // would still load the rasterizer for a context nothing draws with.
  ::setenv(kGlIntegration, "none", 1);
  gl_integration_set_here = true;
  previous_handler = qInstallMessageHandler(drop_expected_gl_notices);
  return true;
}

void renderer_chosen_after_app() {
  if (!gl_integration_set_here) return;
  ::unsetenv(kGlIntegration);
  gl_integration_set_here = false;
}

}  // namespace tarnwick::shell
