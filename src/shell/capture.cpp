#include "shell/capture.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

namespace tarnwick::shell {

namespace {

class QtScreens : public ScreenSource {
 public:
  Result<size_t> count_screens() override {
    return static_cast<size_t>(QGuiApplication::screens().size());
  }

  Result<Image> grab_screen(size_t index) override {
    const auto screens = QGuiApplication::screens();
    if (index >= static_cast<size_t>(screens.size())) return Err("no such screen");
    QScreen* screen = screens[static_cast<qsizetype>(index)];
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) return Err("the screen could not be read");
    auto image = std::make_shared<QImage>(shot.toImage().convertToFormat(QImage::Format_RGBA8888));
    if (image->isNull()) return Err("the screen could not be read");
    return Image(std::move(image));
  }

  Status write_png(const Image& image, const std::filesystem::path& path) override {
    const auto* img = static_cast<const QImage*>(image.get());
    if (!img || !img->save(QString::fromStdString(path.string()), "PNG"))
      return Err("cannot write " + path.string());
    return {};
  }

  void settle(std::chrono::milliseconds wait) override {
    // Sends the pending unmap to the X server before the wait, so the capture
    // no longer shows the window that was just hidden. Running the event loop
    // here instead would let other commands run inside this one.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
      xcb_flush(x11->connection());
    QThread::msleep(static_cast<unsigned long>(wait.count()));
  }
};

}  // namespace

std::shared_ptr<ScreenSource> qt_screen_source() { return std::make_shared<QtScreens>(); }

}  // namespace tarnwick::shell
