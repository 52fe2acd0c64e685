/*
 * Paints a light blue T on a dark rounded square in memory and returns it as an icon.
 */
#include "shell/icon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::shell {

QIcon default_window_icon() {
  QImage img(32, 32, QImage::Format_RGBA8888);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath body;
  body.addRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  p.fillPath(body, QColor(0x12, 0x12, 0x1e));
  p.setPen(QPen(QColor(0x5b, 0x9c, 0xff), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9, 10), QPointF(23, 10));
  p.drawLine(QPointF(16, 10), QPointF(16, 24));
  p.end();
  // QPixmap needs the application object, so this can only be called once that exists.
  return QIcon(QPixmap::fromImage(img));
}

}  // namespace tarnwick::shell
